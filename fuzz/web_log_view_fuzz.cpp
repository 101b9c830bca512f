// The log pages on arbitrary form bodies and arbitrary log files: the page number a body asks for,
// the key indices of a text, the listing of any page and the CSV export. Nothing may crash, the
// page number stays in its range, no record can add a line to the export, and the log settings
// page's check of a log name reads the file as its header and its text say.
//
// Input: one selector byte (bit 0: event log; bit 1: keep the file's own header), one byte giving
// the length of the body, the body, then the log file's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/orvireg.h"
#include "fuzz/fuzz_root.h"
#include "platform/test_root.h"
#include "web/log_name_check.h"
#include "web/log_view.h"
#include "web/template_keys.h"
#include "web/web_server.h"
#include "web/web_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = fuzz_make_root();
  static const std::string docroot = [] {
    std::string d = root + "/http";
    write_file(d + "/.keep", "");
    web_set_docroot(d);
    return d;
  }();
  if (size < 2) return 0;
  const bool event_log = data[0] & 1;
  const bool own_header = data[0] & 2;
  size_t body_len = data[1];
  if (body_len > size - 2) body_len = size - 2;
  const std::string body(reinterpret_cast<const char*>(data) + 2, body_len);
  std::string file(reinterpret_cast<const char*>(data) + 2 + body_len, size - 2 - body_len);

  std::vector<WebEntry> entries = web_split_entries(body);
  int page = log_view_page_param(entries);
  if (page < 1 || page > 1000000) abort();

  TemplateEngine engine;
  int a = 0, b = 0;
  int n = template_key_index(engine, body, &a, &b);
  if (n < -1 || n > 2) abort();

  const BinaryLogKind kind = event_log ? kEventLog : kDataLog;
  if (!own_header) {
    LogFileHeader h{};
    memcpy(h.text, kLogHeaderText, sizeof h.text);
    h.recordSize = kind == kDataLog ? kDataRecordSize : kEventRecordSize;
    file.insert(0, reinterpret_cast<const char*>(&h), sizeof h);
  }
  const std::string path = root + "/log.dat";
  write_file(path, file);
  // The log settings page reads the same file when the name is given as a log: a file with our
  // header of that kind is taken as that log, and as a text log exactly when it has that form.
  const LogNameKind as = kind == kDataLog ? kLogNameData : kLogNameEvent;
  if (!own_header && log_name_check(path, root, as) != kLogNameOk) abort();
  if ((log_name_check(path, root, kLogNameText) == kLogNameOk) != log_text_form(file)) abort();
  log_view_count(kind, path);
  const int64_t records = log_page_state().records;
  size_t lines = 0;
  log_view_listing(kind, path, page, [&](const std::string& line) {
    ++lines;
    if (line.find('\n') != line.size() - 1) abort();  // one record, one line
  });
  if (lines > size_t(kLogPageRecords)) abort();
  if (log_view_export(kind, path, docroot) == 0) {
    std::string csv = read_file(docroot + (event_log ? "/EventLog.csv" : "/DataLog.csv"));
    int64_t ends = 0;
    for (size_t at = csv.find('\n'); at != std::string::npos; at = csv.find('\n', at + 1)) ++ends;
    if (ends != records + 1) abort();
  }
  return 0;
}
