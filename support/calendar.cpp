// The yearly calendar files of the schedule: finding a year's file, reading it whole or one day of
// it, and replacing it.
//
// The files are read with plain buffered I/O and replaced through the platform's locked-file writer,
// which writes the new content aside, syncs it and renames it over the old file: the service may read
// today's entry at any moment while the web server saves the calendar form.
#include "support/orvicmn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "config/orvireg.h"
#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "resources/orviloc.h"

namespace {

// Text identifiers of the resource library.
constexpr uint32_t kTextError = 1;
constexpr uint32_t kTextOpenError = 7;
constexpr uint32_t kTextReadError = 8;
constexpr uint32_t kTextWriteError = 9;

constexpr unsigned kCalendarFileMode = 0644;  // the web server and the tools read it too

std::string calendar_file_name(int year) {
  char name[32];
  std::snprintf(name, sizeof name, "cal%04d.dat", year);
  return name;
}

// The kernel's host name, which is what the service reports as the computer name. The platform
// layer has no call for it yet, so it is read from its standard place.
std::string local_computer_name() {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name;
  std::getline(in, name);
  return name;
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when `computer` is null, empty or the local computer (with or without its leading "\\").
bool is_local_computer(const char* computer) {
  if (computer == nullptr || computer[0] == '\0') return true;
  std::string name = computer;
  if (name.compare(0, 2, "\\\\") == 0) name.erase(0, 2);
  return same_name_ignoring_case(name, local_computer_name());
}

// The path of year `year`'s file, or "" when `computer` names another computer.
std::string calendar_path(const char* computer, int year) {
  if (!is_local_computer(computer)) return "";
  char folder[kOrviPathSize];
  load_Datapath_reg(folder);
  return path_join(folder[0] != '\0' ? folder : ".", calendar_file_name(year));
}

// What a failure shows when there is no path: the computer and the file that were asked for.
std::string unreachable_path(const char* computer, int year) {
  return std::string(computer) + "/" + calendar_file_name(year);
}

void show_calendar_error(uint32_t text_id, const std::string& path, long error) {
  char caption[64];
  char text[128];
  load_orvi_string(kTextError, caption, sizeof caption);
  load_orvi_string(text_id, text, sizeof text);
  report_line("%s: %s (%s)[%ld]", caption, text, path.c_str(), error);
}

}  // namespace

extern "C" {

int get_timer_data(void* hwnd, const char* computer, int year, void* buffer) {
  if (buffer == nullptr) return 0;
  std::string path = calendar_path(computer, year);
  if (path.empty()) {
    if (hwnd != nullptr) show_calendar_error(kTextOpenError, unreachable_path(computer, year), EHOSTUNREACH);
    return 0;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    int error = errno;
    if (error == ENOENT) {
      std::memset(buffer, 0, kCalendarFileSize);
    } else if (hwnd != nullptr) {
      show_calendar_error(kTextOpenError, path, error);
    }
    return 0;
  }
  size_t got = std::fread(buffer, 1, kCalendarFileSize, file);
  if (std::ferror(file)) {
    int error = errno;
    if (hwnd != nullptr) show_calendar_error(kTextReadError, path, error);
  } else if (got < kCalendarFileSize) {
    // The days the file does not reach are unset, as in a missing file; leaving the caller's bytes
    // there would turn whatever they held into schedule times.
    std::memset(static_cast<unsigned char*>(buffer) + got, 0, kCalendarFileSize - got);
  }
  std::fclose(file);
  return 1;
}

void save_time_data(void* hwnd, const char* computer, int year, const void* buffer) {
  if (buffer == nullptr) return;
  std::string path = calendar_path(computer, year);
  if (path.empty()) {
    show_calendar_error(kTextOpenError, unreachable_path(computer, year), EHOSTUNREACH);
    return;
  }
  // The writer opens (creating when needed) and locks the file before it asks for the new
  // content: a failure before that point is a failure to create, one after it a failure to write.
  bool opened = false;
  int rc = lf_update(path, kCalendarFileMode, [&](std::string& content, bool) {
    opened = true;
    content.assign(static_cast<const char*>(buffer), kCalendarFileSize);
    return kLfWrite;
  });
  if (rc != 0) show_calendar_error(opened ? kTextWriteError : kTextOpenError, path, rc);
}

int get_timer_today(void* handle, int year, int month, int day, uint32_t* result) {
  if (result == nullptr) return 0;
  result[0] = result[1] = result[2] = 0;
  if (month < 1 || month > 12 || day < 1 || day > kCalendarDaysPerMonth) return 0;
  std::string path = calendar_path(nullptr, year);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  unsigned char bytes[kCalendarFileSize] = {};
  std::fread(bytes, 1, sizeof bytes, file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return 0;
  const unsigned char* entry = bytes + ((month - 1) * kCalendarDaysPerMonth + (day - 1)) * kCalendarEntrySize;
  for (int i = 0; i < 3; ++i) {
    result[i] = uint32_t(entry[4 * i]) | uint32_t(entry[4 * i + 1]) << 8 | uint32_t(entry[4 * i + 2]) << 16 |
                uint32_t(entry[4 * i + 3]) << 24;
  }
  return 1;
}

}  // extern "C"
