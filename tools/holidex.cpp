// The calendar compiler: argument checks, the order parser, the yearly files.
#include "tools/holidex.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/text.h"
#include "support/orvicmn.h"
#include "tools/tool_console.h"

namespace {

// --- Messages: English and Japanese, chosen by the terminal's language ---

enum Msg {
  // The enumerators index the rows of kTexts in the same order, so a new message needs a row at
  // the matching place; kMsgCount stays last and sizes the table.
  kMsgTooMany, kMsgInSpec, kMsgInMissing, kMsgInFolder, kMsgOutSpec, kMsgOutMissing, kMsgOutNotFolder,
  kMsgInOpen, kMsgOutOpen, kMsgOutWrite, kMsgFormat, kMsgDate, kMsgAction, kMsgCount,
};

// Column 0 holds the English text and column 1 the Japanese one; the %s and %d slots must match
// the arguments each caller of say passes for that message.
const char* const kTexts[kMsgCount][2] = {
    {"Too many arguments.\n", "引数が多すぎます。\n"},
    {"The input file name is wrong. [%s]\n", "入力ファイルの指定が不正です。[%s]\n"},
    {"The input file does not exist. [%s]\n", "入力ファイルが存在しません。[%s]\n"},
    {"The input file name is a folder. [%s]\n", "入力ファイル名がフォルダです。[%s]\n"},
    {"The output folder name is wrong. [%s]\n", "出力フォルダの指定が不正です。[%s]\n"},
    {"The output folder does not exist. [%s]\n", "出力フォルダが存在しません。[%s]\n"},
    {"The output folder is not a folder. [%s]\n", "出力フォルダがフォルダではありません。[%s]\n"},
    {"Opening the input file failed. [%s]\n", "入力ファイルのオープンに失敗しました。[%s]\n"},
    {"Opening the output file failed. [%s]\n", "出力ファイルのオープンに失敗しました。[%s]\n"},
    {"Writing the output file failed. [%s]\n", "出力ファイルの書き込みに失敗しました。[%s]\n"},
    {"Format error, line %d [%s]\n", "書式エラー %d行目 [%s]\n"},
    {"Date/time error, line %d [%s]\n", "日付/時刻エラー %d行目 [%s]\n"},
    {"Action error, line %d [%s]\n", "動作指定エラー %d行目 [%s]\n"},
};

// Shown whole when no file name is given, in the same language choice as the messages.
const char* const kHelp[2] = {
    "** Holidex **  Ver.1.00  2013/03/27\n"
    "Builds the calendar (specified-day settings) files from a text file.\n"
    "\n"
    "   Holidex [/o] InputFile  [OutputPath]\n"
    "\n"
    "   /o          update mode: existing calendar files are changed, not rebuilt, and files of\n"
    "               years without any order are kept\n"
    "   InputFile   the text file of orders\n"
    "   OutputPath  the folder to write to (default: the folder of InputFile)\n"
    "\n"
    "   Files cal<year>.dat are written for this year and the ten following years.\n"
    "\n"
    "Exit codes:\n"
    "   0  finished normally\n"
    "   1  error in the parameters\n"
    "   2  the input file or output folder is wrong or does not exist\n"
    "   3  the input or an output file cannot be opened, or writing failed\n"
    "   4  error in the data\n"
    "\n"
    "Format, one order per line:\n"
    "   year/month/day,hour:minute,action\n"
    "   action: UP or ON (start), DOWN or OFF (stop), X or - (no schedule operation that day),\n"
    "           DEL (the day's setting removed; the time is required but not used)\n"
    "   Lines starting with ';' or '#' are comments; empty lines are allowed.\n"
    "   Example: 2013/01/02,10:50,UP\n",
    "** Holidex **  Ver.1.00  2013/03/27\n"
    "テキストファイルからカレンダー(指定日設定)ファイルを作成します。\n"
    "\n"
    "   Holidex [/o] InputFile  [OutputPath]\n"
    "\n"
    "   /o          更新モード: 既存のカレンダーファイルを変更します。指定のない年のファイルは残します\n"
    "   InputFile   指定日を記述したテキストファイル\n"
    "   OutputPath  出力フォルダ (省略時は InputFile のフォルダ)\n"
    "\n"
    "   今年から10年後までの cal<年>.dat を作成します。\n"
    "\n"
    "終了コード:\n"
    "   0  正常終了\n"
    "   1  パラメータエラー\n"
    "   2  入力ファイル名または出力フォルダの指定エラー、または存在しない\n"
    "   3  入力または出力ファイルのオープンエラー、書き込みエラー\n"
    "   4  データエラー\n"
    "\n"
    "書式 (1行に1指定):\n"
    "   年/月/日,時:分,動作\n"
    "   動作: UP または ON (起動), DOWN または OFF (停止), X または - (スケジュール運転しない日),\n"
    "         DEL (その日の設定を削除。時刻は必要ですが使われません)\n"
    "   ';' または '#' で始まる行はコメントです。空行は使えます。\n"
    "   例: 2013/01/02,10:50,UP\n",
};

void say(FILE* out, Msg msg, ...) {
  // The language is checked on each call, not once; a message longer than the 2048-byte buffer is
  // cut by vsnprintf.
  const char* format = kTexts[msg][console_japanese() ? 1 : 0];
  char line[2048];
  va_list ap;
  va_start(ap, msg);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  tool_write(out, line);
}

// A path or a line of the input as it may be shown: the input is CP932 text; what does not convert
// and every control character shows as '?', so no input can send escape sequences to a terminal.
std::string shown(const std::string& raw) {
  std::string utf8;
  // Input is read as CP932; when the whole string fails to convert, only its ASCII bytes are kept
  // and every other byte becomes '?'.
  if (!text_convert(raw, "CP932", "UTF-8", &utf8)) {
    utf8.clear();
    for (unsigned char c : raw) utf8 += c < 0x80 ? char(c) : '?';
  }
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Runs after conversion, so the C0 controls and DEL are replaced in the UTF-8 text, whatever
    // the source bytes were.
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      out += '?';  // C1 controls
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

// --- The order parser: "%d/%d/%d,%d:%d,%s" read strictly ---

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// A decimal integer as %d reads it (leading blanks, a sign). False when there is none or it does
// not fit an int.
bool read_int(const std::string& s, size_t* pos, int* value) {
  // The position moves only on success, so a failed read leaves *pos where it was.
  size_t p = *pos;
  while (p < s.size() && blank(s[p])) ++p;
  bool negative = false;
  // A sign alone, such as "+/", fails at the digit check below.
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
  // The value is gathered in a long long and checked after each digit, so "2147483648" fails and
  // so does "-2147483648", since the magnitude is checked before the sign is applied.
  long long v = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
    v = v * 10 + (s[p++] - '0');
    if (v > INT_MAX) return false;
  }
  *value = int(negative ? -v : v);
  *pos = p;
  return true;
}

bool expect(const std::string& s, size_t* pos, char c) {
  // Separators must follow the number directly: "2013 /1/2" fails here, while blanks before a
  // number are skipped by read_int.
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

enum Action { kActUp, kActDown, kActOff, kActDel, kActUnknown };

Action action_of(const std::string& word) {
  std::string w;
  // Only ASCII letters are upper-cased, so "up", "Up" and "UP" all match.
  for (char c : word) w += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  if (w == "UP" || w == "ON") return kActUp;
  if (w == "DOWN" || w == "OFF") return kActDown;
  if (w == "X" || w == "-") return kActOff;
  if (w == "DEL") return kActDel;
  return kActUnknown;
}

// Gregorian rule: 2000 is leap, 1900 is not, 2024 is.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_time(const HolidexOrder& o) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The year range 1601 to 30827 is checked here; the year must equal the year being built before
  // this check runs.
  if (o.year < 1601 || o.year > 30827 || o.month < 1 || o.month > 12) return false;
  // February of a leap year gets 29 days, so 2024/02/29 passes and 2023/02/29 fails.
  int days = kDays[o.month - 1] + (o.month == 2 && leap(o.year) ? 1 : 0);
  return o.day >= 1 && o.day <= days && o.hour >= 0 && o.hour <= 23 && o.minute >= 0 && o.minute <= 59;
}

// Every physical line of `input` without its line end, cut to kHolidexLineMax bytes.
template <class F>
bool for_each_line(const std::string& input, F f) {
  // Lines are numbered from 1 and counted even when skipped, so error numbers match the input's
  // physical lines.
  size_t pos = 0;
  int number = 0;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() > kHolidexLineMax) line.resize(kHolidexLineMax);
    // The first false from f stops the walk and is returned; later lines are not visited.
    if (!f(++number, line)) return false;
  }
  return true;
}

// --- Files ---

enum PathKind { kPathMissing, kPathFolder, kPathOther, kPathError };

PathKind path_kind(const std::string& path) {
  struct stat st{};
  // ENOENT and ENOTDIR count as missing; any other stat failure, such as a denied search
  // permission, is kPathError.
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kPathMissing : kPathError;
  return S_ISDIR(st.st_mode) ? kPathFolder : kPathOther;
}

// The full path of `path`, resolved; "" when it cannot be.
std::string full_path(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string out = r;
  free(r);
  return out;
}

// Reads the whole input (a regular file, at most 64 MB). False when it cannot be opened or read.
bool read_input(const std::string& path, std::string* data) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG check below then rejects it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  // 64 << 20 is 67108864 bytes; the size is checked once, before reading.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (64 << 20);
  data->clear();
  char buf[65536];
  ssize_t n;
  while (ok && (n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      ok = false;
      break;
    }
    data->append(buf, size_t(n));
  }
  close(fd);
  return ok;
}

// The existing calendar in update mode: taken only when it is a regular file of exactly 4464
// bytes.
bool read_existing(const std::string& path, unsigned char* file) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kCalendarFileSize &&
            read(fd, file, kCalendarFileSize) == kCalendarFileSize;
  close(fd);
  return ok;
}

// Writes the file aside and renames it over the old one, so the service never reads half a
// calendar and a link at the file's name is replaced, not followed. 0, or the message to show.
int write_calendar(const std::string& path, const unsigned char* file) {
  // The temporary file is made in the same folder, so the rename below stays on one file system
  // and replaces the target in one step.
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return kMsgOutOpen;
  // mkostemp creates the file with mode 0600, so it is widened to 0644 before it takes the
  // calendar's name.
  bool ok = fchmod(fd, 0644) == 0 && write(fd, file, kCalendarFileSize) == kCalendarFileSize && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    // A failed rename after a good write is reported as an open failure, a failed write, sync or
    // close as a write failure; the temporary file is removed in both cases.
    return ok ? kMsgOutOpen : kMsgOutWrite;
  }
  return 0;
}

}  // namespace

HolidexLineKind holidex_parse_line(const std::string& line, HolidexOrder* order) {
  // Only the first character marks a comment, so " ;x" is not a comment and is parsed as an order.
  if (line.empty() || line[0] == ';' || line[0] == '#') return kHolidexSkip;
  bool only_blanks = true;
  for (char c : line) only_blanks = only_blanks && blank(c);
  if (only_blanks) return kHolidexSkip;
  size_t p = 0;
  HolidexOrder o;
  // Example "2013/01/02,10:50,UP": year 2013, month 1, day 2, hour 10, minute 50; leading zeros
  // are read as decimal.
  if (!read_int(line, &p, &o.year) || !expect(line, &p, '/') || !read_int(line, &p, &o.month) ||
      !expect(line, &p, '/') || !read_int(line, &p, &o.day) || !expect(line, &p, ',') ||
      !read_int(line, &p, &o.hour) || !expect(line, &p, ':') || !read_int(line, &p, &o.minute) ||
      !expect(line, &p, ',')) {
    return kHolidexFormatError;
  }
  while (p < line.size() && blank(line[p])) ++p;
  size_t end = p;
  while (end < line.size() && !blank(line[end])) ++end;
  if (end == p) return kHolidexFormatError;
  o.action = line.substr(p, end - p);
  *order = o;
  return kHolidexOrderLine;
}

int holidex_build_year(const std::string& input, int year, unsigned char* file, HolidexError* error) {
  auto each_day = [file](auto f) {
    // Every month has kCalendarDaysPerMonth slots whatever its length, so day d of month m is slot
    // (m-1)*kCalendarDaysPerMonth+(d-1).
    for (int i = 0; i < 12 * kCalendarDaysPerMonth; ++i) {
      CalendarDay d = calendar_day_decode(file + i * kCalendarEntrySize);
      f(&d);
      calendar_day_encode(&d, file + i * kCalendarEntrySize);
    }
  };
  // Unset days are marked as having neither start nor stop, so a day first set by UP alone keeps
  // noStop at 1 and one set by DOWN alone keeps noStart at 1.
  each_day([](CalendarDay* d) {
    if (d->dayMode == kCalendarDayNone) d->noStart = d->noStop = 1;
  });
  int applied = 0;
  bool ok = for_each_line(input, [&](int number, const std::string& line) {
    HolidexOrder o;
    HolidexLineKind kind = holidex_parse_line(line, &o);
    if (kind == kHolidexSkip) return true;
    auto fail = [&](int k) {
      *error = {k, number, line};
      return false;
    };
    if (kind == kHolidexFormatError) return fail(1);
    // Format errors fail whatever the year, but dates and actions are checked only for the year
    // being built, so a bad date in a year outside the range is never reported.
    if (o.year != year) return true;
    if (!valid_time(o)) return fail(2);
    Action a = action_of(o.action);
    if (a == kActUnknown) return fail(3);
    unsigned char* at = file + ((o.month - 1) * kCalendarDaysPerMonth + (o.day - 1)) * kCalendarEntrySize;
    CalendarDay d = calendar_day_decode(at);
    switch (a) {
      case kActUp:
        d.dayMode = kCalendarDayTimes;
        d.noStart = 0;
        d.stHour = uint16_t(o.hour);
        d.stMinute = uint16_t(o.minute);
        break;
      case kActDown:
        d.dayMode = kCalendarDayTimes;
        d.noStop = 0;
        d.enHour = uint16_t(o.hour);
        d.enMinute = uint16_t(o.minute);
        break;
      case kActOff:
        d.dayMode = kCalendarDayOff;
        break;
      default:
        // DEL resets the day to unset with both flags at 1; the last pass then sets those flags
        // back to 0 like every other unset day.
        d = CalendarDay{kCalendarDayNone, 1, 1, 0, 0, 0, 0};
        break;
    }
    calendar_day_encode(&d, at);
    // Each matching order counts, so two orders on one day count as two; the caller only needs to
    // know whether any order applied.
    ++applied;
    return true;
  });
  if (!ok) return -1;
  // Removes the marks from the first pass, so unset days are written with noStart and noStop at 0.
  each_day([](CalendarDay* d) {
    if (d->dayMode == kCalendarDayNone) d->noStart = d->noStop = 0;
  });
  return applied;
}

int holidex_run(const std::vector<std::string>& args, int this_year, FILE* out) {
  bool update = false;
  std::vector<std::string> names;
  for (const std::string& a : args) {
    // "/o" may stand anywhere among the arguments; each other argument is taken as a name in
    // order.
    if (a == "/o") {
      update = true;
      continue;
    }
    names.push_back(a);
    if (names.size() > 2) {
      say(out, kMsgTooMany);
      return kHolidexBadArgs;
    }
  }
  if (names.empty()) {
    // No name at all prints the help and ends with success, "/o" alone included.
    tool_write(out, kHelp[console_japanese() ? 1 : 0]);
    return kHolidexOk;
  }
  const std::string& in = names[0];
  // An embedded NUL would cut the path seen by the system calls, so such a name is refused.
  if (in.empty() || in.size() > kHolidexPathMax || in.find('\0') != std::string::npos) {
    say(out, kMsgInSpec, shown(in).c_str());
    return kHolidexBadPath;
  }
  switch (path_kind(in)) {
    case kPathMissing: say(out, kMsgInMissing, shown(in).c_str()); return kHolidexBadPath;
    case kPathFolder: say(out, kMsgInFolder, shown(in).c_str()); return kHolidexBadPath;
    case kPathError: say(out, kMsgInSpec, shown(in).c_str()); return kHolidexBadPath;
    default: break;
  }
  // The resolved path is used from here on; only messages show the name as given.
  const std::string in_full = full_path(in);
  if (in_full.empty()) {
    say(out, kMsgInSpec, shown(in).c_str());
    return kHolidexBadPath;
  }
  std::string folder;
  if (names.size() > 1) {
    const std::string& o = names[1];
    if (o.empty() || o.size() > kHolidexPathMax) {
      say(out, kMsgOutSpec, shown(o).c_str());
      return kHolidexBadPath;
    }
    switch (path_kind(o)) {
      case kPathMissing: say(out, kMsgOutMissing, shown(o).c_str()); return kHolidexBadPath;
      case kPathOther: say(out, kMsgOutNotFolder, shown(o).c_str()); return kHolidexBadPath;
      case kPathError: say(out, kMsgOutSpec, shown(o).c_str()); return kHolidexBadPath;
      default: break;
    }
    folder = full_path(o);
    if (folder.empty()) {
      say(out, kMsgOutSpec, shown(o).c_str());
      return kHolidexBadPath;
    }
  } else {
    // in_full is absolute, so a '/' is always found: "/data/in.txt" gives "/data", and "/in.txt"
    // gives "", which the next step turns into "/".
    folder = in_full.substr(0, in_full.rfind('/'));
  }
  if (folder.empty() || folder.back() != '/') folder += '/';

  std::string input;
  if (!read_input(in_full, &input)) {
    say(out, kMsgInOpen, shown(in).c_str());
    return kHolidexFileError;
  }
  // Eleven years are built: with this_year 2024 the files run from cal2024.dat to cal2034.dat.
  for (int year = this_year; year <= this_year + 10; ++year) {
    const std::string path = folder + "cal" + std::to_string(year) + ".dat";
    unsigned char file[kCalendarFileSize] = {};
    // In update mode the existing file is the starting point; a missing or wrongly sized one is
    // replaced by an empty calendar.
    if (update && !read_existing(path, file)) memset(file, 0, sizeof file);
    HolidexError error;
    int applied = holidex_build_year(input, year, file, &error);
    // A data error ends the run at once; files of years already handled stay written.
    if (applied < 0) {
      Msg m = error.kind == 1 ? kMsgFormat : error.kind == 2 ? kMsgDate : kMsgAction;
      say(out, m, error.line, shown(error.text).c_str());
      return kHolidexDataError;
    }
    if (applied == 0) {
      // Without /o, a year with no orders loses its old file, unless that path is a folder; with
      // /o the old file is left as it is.
      if (!update && path_kind(path) == kPathOther) unlink(path.c_str());
      continue;
    }
    int msg = write_calendar(path, file);
    if (msg != 0) {
      // write_calendar returns a Msg value, so it can be passed back to say with the path.
      say(out, Msg(msg), shown(path).c_str());
      return kHolidexFileError;
    }
  }
  return kHolidexOk;
}
