// Where the system keeps its files.
//
// Stands in for the fixed Windows locations (the registry hive, the installation and data folders,
// the temporary folder). Every system path is taken inside ORVIPRO_ROOT when that variable is set and
// not empty, so tests and the demo never touch the real /etc, /run or /var. Callable from any thread;
// the root is read from the environment at each call, so a test may switch roots between cases.
#pragma once

#include <string>

// The root folder: ORVIPRO_ROOT without a trailing slash, or "" for the real system.
std::string path_root();

// True when ORVIPRO_ROOT is set and not empty.
bool path_has_root();

// `absolute` (starting with '/') taken inside the root: path_system("/etc/orvipro") is
// "$ORVIPRO_ROOT/etc/orvipro", or "/etc/orvipro" without a root.
std::string path_system(const std::string& absolute);

// The registry file of the local machine hive: <root>/etc/orvipro/registry.reg.
std::string path_registry_file();

// Runtime folder for sockets, the status file and dry-run records: <root>/run/orvipro.
std::string path_runtime_dir();

// Installer defaults: <root>/opt/orvipro and <root>/var/lib/orvipro.
std::string path_install_default();
std::string path_data_default();

// Temporary folder: $TMPDIR, else /tmp (not moved under the root).
std::string path_temp_dir();

// Joins two parts with exactly one '/'.
std::string path_join(const std::string& a, const std::string& b);

// Creates `dir` and its missing parents with `mode`. Returns 0 or an errno value.
int path_make_dirs(const std::string& dir, unsigned mode = 0755);
