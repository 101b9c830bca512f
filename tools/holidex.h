// Holidex, the calendar compiler: turns a text file of dated start and stop orders into the yearly
// calendar files that the service's schedule reads ("calYYYY.dat", 4464 bytes each), for the
// current year and the ten following ones.
//
// Input: one order per line, "year/month/day,hour:minute,ACTION", where ACTION is UP or ON (start
// time), DOWN or OFF (stop time), X or - (no schedule operation that day) or DEL (the day's setting
// removed), in any letter case; words after it are ignored. Lines starting with ';' or '#' and
// empty lines are skipped. The program and its tests share this code; it keeps no state.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Exit codes.
enum {
  kHolidexOk = 0,
  kHolidexBadArgs = 1,
  kHolidexBadPath = 2,
  kHolidexFileError = 3,
  kHolidexDataError = 4,
};

// Longest line text that is looked at (the rest of a longer line is ignored).
constexpr size_t kHolidexLineMax = 199;
// Longest path accepted for the input file and the output folder.
constexpr size_t kHolidexPathMax = 512;

struct HolidexOrder {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  std::string action;
};

enum HolidexLineKind {
  kHolidexSkip,         // comment or empty line
  kHolidexOrderLine,    // six fields read
  kHolidexFormatError,  // fewer than six fields, or a number that does not fit
};

// Reads one line (without its line end).
HolidexLineKind holidex_parse_line(const std::string& line, HolidexOrder* order);

// What went wrong in holidex_build_year.
struct HolidexError {
  int kind = 0;  // 0 none, 1 format, 2 date/time, 3 action
  int line = 0;  // physical line number from 1
  std::string text;
};

// Applies the orders of `input` (the whole input file) for `year` to `file` (4464 bytes: the
// existing calendar in update mode, else zeros). Returns the number of orders applied, or -1 with
// `error` filled. A format error on any line is an error whatever its year.
int holidex_build_year(const std::string& input, int year, unsigned char* file, HolidexError* error);

// The whole program: `args` are the command-line arguments without the program name, `this_year`
// the current local year. Messages go to `out` in the language and character set of the terminal.
// Returns the exit code.
int holidex_run(const std::vector<std::string>& args, int this_year, FILE* out);
