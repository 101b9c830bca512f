// What the installer and the uninstaller share: the registry keys they write and read, and small
// helpers around the registry and the service manager.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

constexpr const char* kServiceName = "OrviPro";
constexpr const char* kProductKey = "SOFTWARE\\Kanbel\\OrviPro";
constexpr const char* kConfigKey = "SOFTWARE\\Kanbel\\OrviPro\\Config";
constexpr const char* kInstallKey = "SOFTWARE\\Kanbel\\OrviPro\\install";
constexpr const char* kVendorKey = "SOFTWARE\\Kanbel";
constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\OrviPro";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrviPro";
constexpr const char* kGroupName = "orvipro";

// The text value `name` of the key `path` ("" when the key or value is missing).
std::string ic_read_text(const char* path, const char* name);

// The folder that holds the running program (/proc/self/exe).
std::string ic_program_folder();

// Sends the stop request to the service and waits until it reports stopped, polling every 100 ms
// at most `polls` times. Returns 0 when it is stopped (or was not running), else an errno value.
int ic_stop_service(int polls);

// True when the caller may change the system: root, or under ORVIPRO_ROOT someone who can write
// to the root folder.
bool ic_has_rights();

// Ends every running program whose file is called `name` (letter case does not count) and lies in
// the folder `folder`; programs of that name elsewhere, another installation's for one, are left
// alone. Returns how many were ended.
int ic_end_programs(const std::string& folder, const std::string& name);

// `path` quoted for a command line of the service manager (double quotes, `"`, `\`, `$` and
// backquote escaped).
std::string ic_quote_command(const std::string& path);
