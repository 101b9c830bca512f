// Taking the machine down: shutdown, restart and hibernation.
//
// Stands in for ExitWindowsEx and SetSystemPowerState with the shutdown privilege. The back end is
// chosen by ORVIPRO_POWER: "systemd" (systemctl poweroff / reboot / hibernate), "shutdown"
// (/sbin/shutdown -h now / -r now; hibernation through systemctl), "command:<program>" (the program
// is called with the action word: shutdown, restart or hibernate), or "dry-run". With ORVIPRO_ROOT
// set the default is the dry run, which touches nothing and appends one line "<action> <mode>"
// ("shutdown 0", "restart 1", "hibernate 2") to <root>/run/orvipro/power.log; without a root the
// default is systemd when it runs, else shutdown. Being root, or holding CAP_SYS_BOOT, stands for
// the shutdown privilege. Callable from any thread.
#pragma once

#include <string>

enum PowerAction { kPowerShutdown = 0, kPowerRestart = 1, kPowerHibernate = 2 };

// The back end in force ("systemd", "shutdown", "command:...", "dry-run").
std::string power_backend();

// True when this process may take the machine down (always true for a dry run, which takes
// nothing down).
bool power_has_privilege();

// Carries out `action`. Returns 0 when the request was accepted (the program that takes it ended
// with 0), else an errno value: ECANCELED when it refused (a systemd inhibitor, ...), ETIMEDOUT
// when it did not answer within 30 s, ENOENT when it is missing, EPERM without the privilege.
int power_do(PowerAction action);

// The dry run's record file.
std::string power_dry_run_log();
