// Feeds arbitrary bytes as a year's calendar file to the readers: the whole year, as the web
// server's calendar form and the schedule read it, and single days, as the service reads today's
// entry. Any length and content must be read without a crash or a read past the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_root.h"
#include "platform/registry.h"
#include "platform/report.h"
#include "support/orvicmn.h"

namespace {
std::string g_root;
std::string g_data;
int g_window;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz_make_root();
  g_data = g_root + "/var/lib/orvipro";
  std::filesystem::create_directories(g_data);
  RegKey key = 0;
  if (reg_create_key(reg_root(), "SOFTWARE\\Kanbel\\OrviPro\\Config", &key) == 0) {
    reg_set_string(key, "DataFolder", g_data.c_str());
    reg_close_key(key);
  }
  report_set_sink([](const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(g_data + "/cal2024.dat", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  // Exactly the size the interface promises, so the sanitizer sees any write past it.
  unsigned char* year = static_cast<unsigned char*>(std::malloc(kCalendarFileSize));
  get_timer_data(&g_window, nullptr, 2024, year);
  uint32_t sum = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= kCalendarDaysPerMonth; ++day) {
      const unsigned char* bytes = year + ((month - 1) * kCalendarDaysPerMonth + (day - 1)) * kCalendarEntrySize;
      CalendarDay entry = calendar_day_decode(bytes);
      sum += entry.dayMode + entry.stHour;
    }
  }
  uint32_t words[3];
  const int dates[][2] = {{1, 1}, {2, 30}, {12, 31}, {int(size % 14), int(size % 33)}};
  for (const auto& d : dates) {
    if (get_timer_today(nullptr, 2024, d[0], d[1], words) != 0) sum += calendar_day_from_words(words).enMinute;
  }
  std::free(year);
  return sum == 0xFFFFFFFFu ? -1 : 0;
}
