// The installation description SETUP.INF that lies beside `setup` on the installation medium.
//
// At most kSetupInfMaxBytes bytes of the file count. Lines end with CR LF (a bare LF is taken too);
// leading blanks are trimmed; empty lines and lines starting with ';' are skipped. Section heads are
// "[App]", "[InitParm]" and "[End]" in any letter case; reading stops at "[End]", and any other
// section head ends the parse with kInfBadSection. Lines before the first head are skipped.
//   [App]       key=value, keys in any letter case; unknown keys and lines without '=' are skipped.
//   [InitParm]  name,number[,more fields that are ignored]; a line without a comma or without a
//               number is not a valid line and is skipped, as is a name not in the table.
// Callable from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>

constexpr size_t kSetupInfMaxBytes = 20480;

enum {
  kInfOk = 0,
  kInfMissing = 1,     // the file cannot be read
  kInfNoMemory = 2,    // kept for the result numbering; never returned here
  kInfBadSection = 3,  // a section head other than the three
};

// What "[App]" holds, defaults first.
struct SetupInf {
  std::string AppName;
  std::string DefDir;
  long SpaceNeeded = 0;
  std::string WebMenuName;
  std::string ShortCutName;
  std::string StartMenu;
  bool ShowSubDirCreateStats = false;
  bool ExitAfterSetup = false;
  std::string AppProfile;
  std::string DisplayName = "Kanbel Installer";
  std::string ExitExecCommand;
  std::string ProductName;
  long Dport = 0;
  std::string CabFile;
  std::string ServProc, MoniProc, SmtpProc, HttpProc, HttpHelp, RebootProc, RemoveProc;
  std::string ServProcName, MoniProcName, HttpProcName;
  long WebEnable = 0;
  long WebPort = 0;
  std::string Profile;
  // "[InitParm]": every name of the table with its default, overwritten by the file's lines.
  // "EnableWlog" and "wlog_max" have no default: they are present only when the file names them.
  std::map<std::string, long> InitParm;
};

// The defaults of "[InitParm]" (names as the table spells them).
const std::map<std::string, long>& setup_inf_initparm_defaults();

// Parses `text` (cut at kSetupInfMaxBytes) into `out`, which starts from the defaults. Returns
// kInfOk or kInfBadSection (`out` then holds what was read before the bad head).
int setup_inf_parse(const std::string& text, SetupInf* out);

// Reads at most kSetupInfMaxBytes bytes of `path` and parses them. Returns a result above.
int setup_inf_read(const std::string& path, SetupInf* out);
