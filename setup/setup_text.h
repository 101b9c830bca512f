// Texts of the installer and the uninstaller, in English and Japanese, and how they reach the
// person at the terminal (the installer and uninstaller ask their questions there; `--yes` answers
// them for unattended runs).
//
// Texts are UTF-8 in the source and printed in the terminal's character set (platform/console.h),
// Japanese when the user's language is Japanese. Each message starts with the program's caption.
#pragma once

#include <string>
#include <vector>

enum SetupText {
  kTxtNoRights,
  kTxtInfMissing,
  kTxtInfBadSection,
  kTxtUpdateConfirm,
  kTxtAgreement,
  kTxtMailTerms,
  kTxtAskFolder,
  kTxtAskGroup,
  kTxtAskMenu,
  kTxtAskAutostart,
  kTxtAskPort,
  kTxtNotAFolder,
  kTxtMkdirFailed,
  kTxtLinkInPath,
  kTxtLocked,
  kTxtErrNotFound,
  kTxtErrDenied,
  kTxtErrNoMemory,
  kTxtErrReadOnly,
  kTxtErrDiskFull,
  kTxtErrOutside,
  kTxtErrBadEntry,
  kTxtErrCabinet,
  kTxtErrOther,
  kTxtRemoveError,
  kTxtServiceInstallError,
  kTxtServiceStartError,
  kTxtRegistryError,
  kTxtSettingsError,
  kTxtGroupError,
  kTxtInstalled,
  kTxtUpdated,
  kTxtCancelled,
  kTxtCopying,
  kTxtFolderForeign,
  kTxtFolderUnsafe,
  kTxtMarkFailed,
  kTxtGroupMember,
  // The uninstaller's
  kTxtRmConfirm1,
  kTxtRmConfirm2,
  kTxtRmProgress,
  kTxtRmNoInfo,
  kTxtRmOpenService,
  kTxtRmStopService,
  kTxtRmDeleteService,
  kTxtRmRegDeleteKey,
  kTxtRmServiceAlreadyDeleted,
  kTxtRmRmdir,
  kTxtRmPassDone,
  kTxtRmFindFirstFile,
  kTxtRmDeleteFile,
  kTxtRmRestartAsk,
  kTxtRmRestartFailed,
  kTxtRmAllDeleted,
  kTxtRmPending,
  kTxtRmSelfRemoveFailed,
  kTxtRmFolderNotOurs,
  kTxtCount
};

// The text of `id` in the user's language (UTF-8). printf-style formats as noted in the table.
const char* setup_text(SetupText id);

// Formats text `id` (a SetupText; an int, since enums do not pass through `...` safely) with the
// arguments into a UTF-8 string.
std::string setup_format(int id, ...);

// Prints `text` (UTF-8) to standard error with "<caption>: " in front, in the terminal's character
// set. Line ends "\r\n" in a text become "\n".
void setup_say(const char* caption, const std::string& text);

// Asks a yes/no question on the terminal (default `def`). With `assume_yes`, or without a terminal,
// it answers `assume_yes ? true : def` without reading anything, so an unattended run never waits.
bool setup_ask_yes(const char* caption, const std::string& question, bool def, bool assume_yes);

// Asks for a line of text; an empty answer, `assume_yes` or no terminal give `def`.
std::string setup_ask_text(const char* caption, const std::string& question, const std::string& def,
                           bool assume_yes);

// Asks the user to pick one of `choices` (numbered from 1); returns the index, `def` when the
// answer is empty or there is no terminal or `assume_yes`.
size_t setup_ask_choice(const char* caption, const std::string& question,
                        const std::vector<std::string>& choices, size_t def, bool assume_yes);
