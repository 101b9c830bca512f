// The binary-log reader of orvipro-log on arbitrary files: header check, record count, reads, and
// every record as text, CSV and JSON. Input: the whole file. Invariants: an accepted file has the
// header's record size, every record gives exactly one line in each format, and no line carries a
// control character other than its line end (text and CSV reach terminals; JSON escapes them).
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_root.h"
#include "tools/log_format.h"
#include "tools/log_reader.h"

namespace {

void check_lines(const std::string& out, size_t lines) {
  size_t ends = 0;
  for (unsigned char c : out) {
    if (c == '\n') {
      ++ends;
    } else if (c < 0x20 || c == 0x7F) {
      __builtin_trap();
    }
  }
  if (ends != lines || (!out.empty() && out.back() != '\n')) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_make_root() + "/log.dat";
  static LogNames names;
  static bool loaded = false;
  if (!loaded) {
    log_load_names(&names);
    loaded = true;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != ssize_t(size)) __builtin_trap();
  close(fd);

  LogFile f;
  BinaryLogKind kind = kDataLog;
  int parsed = log_parse_header(data, size, &kind);
  int rc = log_open(path, &f);
  if (rc != parsed) __builtin_trap();
  if (rc != kLogReadOk) return 0;
  const uint32_t rsize = log_record_size(f.kind);
  if (f.kind != kind || f.records != (size - kLogHeaderSize) / rsize ||
      f.tail != (size - kLogHeaderSize) % rsize) {
    __builtin_trap();
  }
  std::string records;
  if (log_read(&f, 0, f.records, &records) != kLogReadOk) __builtin_trap();
  LogFilter filter;
  filter.since_set = true;
  log_parse_time("2026-01-01", false, &filter.since);
  for (LogFormat format : {kLogText, kLogCsv, kLogJson}) {
    std::string out;
    for (size_t at = 0; at + rsize <= records.size(); at += rsize) {
      log_record_marked(f.kind, records.data() + at);
      log_filter_pass(filter, f.kind, records.data() + at);
      log_format_record(f.kind, records.data() + at, format, names, &out);
    }
    check_lines(out, size_t(f.records));
  }
  log_close(&f);
  return 0;
}
