// Installer and uninstaller texts, and the terminal questions.
#include "setup/setup_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "platform/console.h"

namespace {

// One message in both languages; setup_text picks the `ja` member when console_japanese() is true
// and `en` otherwise.
struct Pair {
  const char* en;
  const char* ja;
};

// Indexed by SetupText.
const Pair kTexts[] = {
    {"It is unauthorized.\r\nPlease install by the user who has the Administrator authority.",
     "権限がありません。\r\n管理者権限を持つユーザーでインストールしてください。"},
    {"The installation description %s cannot be read.", "インストール情報 %s を読めません。"},
    {"The installation description %s has a section that is not known.",
     "インストール情報 %s に不明なセクションがあります。"},
    {"%s is installed in %s. Stop it and update it?",
     "%s は %s にインストールされています。停止して更新しますか?"},
    {"Do you accept the license agreement above?", "上記の使用許諾契約に同意しますか?"},
    {"Install the mail program under the terms above?", "上記の条件でメールプログラムをインストールしますか?"},
    {"Installation folder", "インストール先フォルダー"},
    {"Menu group name (at most 30 characters)", "メニューのグループ名 (30 文字まで)"},
    {"Menu entry", "メニュー項目"},
    {"Start with the desktop session", "デスクトップの開始時に起動"},
    {"UPS port", "UPS のポート"},
    {"%s exists and is not a folder.", "%s はフォルダーではありません。"},
    {"The folder %s cannot be created: %s", "フォルダー %s を作成できません: %s"},
    {"%s is a symbolic link; the installation does not follow links.",
     "%s はシンボリックリンクです。リンク先にはインストールしません。"},
    {"%s is locked. Trying again in 3 seconds (%d).", "%s は使用中です。3 秒後に再試行します (%d)。"},
    {"File or folder not found: %s", "ファイルまたはフォルダーが見つかりません: %s"},
    {"Access denied: %s", "アクセスが拒否されました: %s"},
    {"Not enough memory: %s", "メモリーが足りません: %s"},
    {"The folder is read-only: %s", "フォルダーは読み取り専用です: %s"},
    {"The disk is full: %s", "ディスクがいっぱいです: %s"},
    {"The cabinet names a file outside the installation folder: %s",
     "キャビネットにインストール先の外のファイル名があります: %s"},
    {"The cabinet holds an entry that is not a plain file: %s",
     "キャビネットに通常のファイルでない項目があります: %s"},
    {"The cabinet %s cannot be read.", "キャビネット %s を読めません。"},
    {"%s cannot be written: %s", "%s を書き込めません: %s"},
    {"remove error", "remove error"},
    {"Service Install error [%s]", "Service Install error [%s]"},
    {"The service cannot be started: %s", "サービスを開始できません: %s"},
    {"The registry cannot be written: %s", "レジストリーに書き込めません: %s"},
    {"The initial settings cannot be written to %s.", "初期設定を %s に書き込めません。"},
    {"The group %s cannot be set up: %s", "グループ %s を設定できません: %s"},
    {"The installation is complete.", "インストールが完了しました。"},
    {"The update is complete.", "更新が完了しました。"},
    {"The installation was cancelled.", "インストールを中止しました。"},
    {"Copying %s", "コピー中 %s"},
    {"The folder %s already holds other files and is no installation of OrviSafe Pro. Choose a "
     "folder that is empty or does not exist yet.",
     "フォルダー %s には他のファイルがあり、OrviSafe Pro のインストール先ではありません。"
     "空のフォルダーか、まだないフォルダーを選んでください。"},
    {"The folder %s belongs to another user or others may write in it. Choose another folder.",
     "フォルダー %s は他のユーザーのもの、または他のユーザーが書き込めます。別のフォルダーを選んでください。"},
    {"The folder %s cannot be marked as OrviSafe Pro's: %s",
     "フォルダー %s に OrviSafe Pro の目印を書き込めません: %s"},
    {"%s is now a member of the group %s: after the next login the web pages on this computer open "
     "without a password.",
     "%s をグループ %s に加えました。次のログインから、このコンピューターの Web ページをパスワードなしで開けます。"},
    {"Remove OrviSafe Pro from this computer?", "OrviSafe Pro をこのコンピューターから削除しますか?"},
    {"Every file below %s will be deleted, except hidden files and hidden folders with their "
     "contents. The settings profile and the calendar files (20xx.dat) are deleted too. Continue?",
     "%s 以下のファイルをすべて削除します (隠しファイルと隠しフォルダーとその中身は残します)。"
     "設定ファイルと日付指定のカレンダーファイル (20xx.dat) も削除します。続けますか?"},
    {"OrviSafePro ... during deletion\nWait for a while.", "OrviSafePro 削除中です。\nしばらくお待ちください。"},
    {"The installation information can not be acquired.", "インストール情報を取得できません。"},
    {"failure: OpenService (0x%02x)", "failure: OpenService (0x%02x)"},
    {"failure: StopService (0x%02x)", "failure: StopService (0x%02x)"},
    {"failure: DeleteService (0x%02x)", "failure: DeleteService (0x%02x)"},
    {"failure: RegDeleteKey", "failure: RegDeleteKey"},
    {"Service already delete.\nexit ?", "Service already delete.\nexit ?"},
    {"Rmdir [%s]", "Rmdir [%s]"},
    {"Remove.exe OK -> exit ?", "Remove.exe OK -> exit ?"},
    {"failure: FindFirstFile (%s)", "failure: FindFirstFile (%s)"},
    {"Delete File[%s]", "Delete File[%s]"},
    {"It re-starts a computer to delete totally.",
     "%s のファイルを完全に削除するにはコンピューターを再起動します。"},
    {"It failed in the re-starting.", "再起動できませんでした。"},
    {"All files were deleted. ", "すべてのファイルを削除しました。"},
    {"Still in use, deleted at the next restart: %s", "使用中のため再起動時に削除します: %s"},
    {"remove could not arrange its own deletion: delete %s by hand.",
     "remove は自分自身を削除できませんでした。%s を手で削除してください。"},
    {"The folder %s is no folder made by the OrviSafe Pro installer: nothing in it is deleted.",
     "フォルダー %s は OrviSafe Pro のインストーラーが作ったフォルダーではありません。中のファイルは削除しません。"},
};

// Ties the table to the enum: adding a SetupText value without a pair, or a pair without a value,
// stops the build. The count cannot catch pairs in the wrong order, so entries must follow the
// enum order.
static_assert(sizeof kTexts / sizeof kTexts[0] == kTxtCount, "one text pair per SetupText");

// Checks only standard input, since the answers are read from there while the prompts go to
// standard error.
bool interactive() { return isatty(STDIN_FILENO) != 0; }

std::string for_terminal(const std::string& utf8) {
  std::string text;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Drops a '\r' only when a '\n' follows, so a table text with "\r\n" prints one line break. A
    // lone '\r' is kept.
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    text.push_back(utf8[i]);
  }
  std::string out;
  // Conversion to the terminal's character set runs after the line ends are fixed, on the whole
  // text at once.
  console_text(text, &out);
  return out;
}

// Reads one line from standard input, waiting at most 10 minutes. False at the end of input.
bool read_line(std::string* line) {
  // The caller's buffer is emptied first, so a false return never leaves an earlier answer in it.
  line->clear();
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A timeout and a poll error both return false, which every caller turns into its default
    // answer.
    if (poll(&p, 1, 600000) <= 0) return false;
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    // At end of input or on a read error, a last line without '\n' still counts: "abc" then end
    // gives true, while end alone gives false.
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    // '\r' is dropped so CRLF input works. Bytes beyond 4096 are discarded, but reading goes on to
    // the newline so the rest is not taken as the next answer.
    if (c != '\r' && line->size() < 4096) line->push_back(c);
  }
}

}  // namespace

const char* setup_text(SetupText id) {
  // An id outside the table gives the empty string rather than reading past the array.
  if (id < 0 || id >= kTxtCount) return "";
  return console_japanese() ? kTexts[id].ja : kTexts[id].en;
}

// The formats are the constant texts of the table above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string setup_format(int id, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, id);
  // vsnprintf truncates output longer than 4095 bytes and always ends the buffer with '\0'. The
  // caller's arguments must match the placeholders of the chosen language's text.
  vsnprintf(buf, sizeof buf, setup_text(SetupText(id)), ap);
  va_end(ap);
  return buf;
}
#pragma GCC diagnostic pop

// Caption and text are joined before conversion, so both go through the same character-set change.
void setup_say(const char* caption, const std::string& text) {
  std::string line = for_terminal(std::string(caption) + ": " + text);
  fprintf(stderr, "%s\n", line.c_str());
  // The flush keeps this message ahead of any prompt or exit that follows.
  fflush(stderr);
}

bool setup_ask_yes(const char* caption, const std::string& question, bool def, bool assume_yes) {
  // The answer is a fixed true, not `def`, so `--yes` accepts even questions whose default is no.
  if (assume_yes) return true;
  if (!interactive()) return def;
  // The capital letter in the brackets shows which answer an empty line gives.
  std::string prompt = for_terminal(std::string(caption) + ": " + question) + (def ? " [Y/n] " : " [y/N] ");
  for (;;) {
    fputs(prompt.c_str(), stderr);
    fflush(stderr);
    std::string line;
    // A timeout or end of input gives the default instead of asking again, so a closed input
    // cannot loop forever.
    if (!read_line(&line)) return def;
    if (line.empty()) return def;
    // Only the first character counts: "yes" gives true and "no" gives false. Anything else, such
    // as "x", prints the prompt again.
    if (line[0] == 'y' || line[0] == 'Y') return true;
    if (line[0] == 'n' || line[0] == 'N') return false;
  }
}

std::string setup_ask_text(const char* caption, const std::string& question, const std::string& def,
                           bool assume_yes) {
  // Unlike setup_ask_yes, `assume_yes` yields the default here, not a fixed answer.
  if (assume_yes || !interactive()) return def;
  std::string prompt = for_terminal(std::string(caption) + ": " + question + " [" + def + "] ");
  fputs(prompt.c_str(), stderr);
  fflush(stderr);
  std::string line;
  // The question is asked once. The answer is returned as typed, untrimmed, without its line end.
  if (!read_line(&line) || line.empty()) return def;
  return line;
}

size_t setup_ask_choice(const char* caption, const std::string& question,
                        const std::vector<std::string>& choices, size_t def, bool assume_yes) {
  // With no choices there is nothing to number, so `def` comes back unchanged.
  if (assume_yes || !interactive() || choices.empty()) return def;
  for (;;) {
    std::string text = std::string(caption) + ": " + question + "\n";
    for (size_t i = 0; i < choices.size(); ++i) {
      // The default is marked with " *". For choices {"COM1","COM2"} and def 1, the list shows "
      // 1) COM1" and "  2) COM2 *".
      text += "  " + std::to_string(i + 1) + ") " + choices[i] + (i == def ? " *" : "") + "\n";
    }
    fputs(for_terminal(text).c_str(), stderr);
    fputs("> ", stderr);
    fflush(stderr);
    std::string line;
    if (!read_line(&line) || line.empty()) return def;
    char* end = nullptr;
    // strtol skips leading blanks, so " 2" is accepted. `end` shows where the digits stopped.
    long n = strtol(line.c_str(), &end, 10);
    // Only a whole number in range is taken: "2" returns index 1, while "0", "3" with two choices,
    // or "2x" print the whole list again.
    if (end != line.c_str() && *end == '\0' && n >= 1 && size_t(n) <= choices.size()) return size_t(n - 1);
  }
}
