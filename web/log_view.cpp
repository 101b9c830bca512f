// Log pages and exports: see log_view.h.
#include "web/log_view.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/orvireg.h"
#include "platform/locked_file.h"
#include "platform/root_file.h"
#include "platform/text.h"
#include "resources/orviloc.h"
#include "support/orvicmn.h"
#include "support/orvictl.h"
#include "tools/log_format.h"
#include "tools/log_reader.h"
#include "web/service_client.h"
#include "web/web_server.h"

namespace {

// The single state of both log pages, shared by the page actions below and read through
// log_page_state. Requests run one at a time on the server thread, so it has no lock.
LogPageState g_state;
// The value a data record holds in Vin, Fin or Cbatt when that quantity was not measured; those
// columns then show 0.0.
constexpr uint16_t kNotMeasured = 65535;

// A text field of a record: up to its terminator, control bytes shown as '?' (a line end in an
// event text would otherwise make a line of its own in the listing and in the export).
std::string record_text(const char* p, size_t n) {
  // strnlen keeps the copy inside the field when the record has no terminator.
  std::string s(p, strnlen(p, n));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

const std::string& event_name(const LogEventNames& names, uint32_t event) {
  // Events 43 and up have no table entry. The static empty string gives them a name that outlives
  // the call, as the returned reference needs.
  static const std::string none;
  return event < 43 ? names.name[event] : none;
}

const char* file_name(BinaryLogKind kind) {
  return kind == kDataLog ? "DataLog.csv" : "EventLog.csv";
}

std::string cp932(const char* utf8) { return text_utf8_to_cp932(utf8); }

}  // namespace

LogPageState& log_page_state() { return g_state; }

// Each entry is cleared first, so an event whose name does not load (a zero return) shows empty
// rather than a name from an earlier fill.
void log_event_names(LogEventNames* names) {
  for (int i = 0; i < 43; ++i) {
    char buf[ORVILOC_EVENT_NAME_SIZE] = "";
    names->name[i].clear();
    if (load_event_name(i, buf) != 0) names->name[i].assign(buf, strnlen(buf, 63));
  }
}

std::string log_csv_text(const std::string& text) {
  // The guard runs before quoting, so the apostrophe lands inside the quotes: "=a,b" becomes '=a,b
  // and then "'=a,b".
  const bool formula = !text.empty() && strchr("=+-@", text[0]) != nullptr;
  std::string s = formula ? "'" + text : text;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside a quoted field is written twice, which is how CSV reads it back.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The fields come in the order of the export's header row; the listing puts spaces where the CSV
// has commas.
void log_data_line(const DataLogRecord& r, const LogEventNames& names, bool csv, std::string* out) {
  const char sep = csv ? ',' : ' ';
  log_put_date_time(out, r.time, sep);
  out->push_back(sep);
  log_put_tenths(out, r.vin == kNotMeasured ? 0 : r.vin);
  out->push_back(sep);
  log_put_tenths(out, r.vout);
  out->push_back(sep);
  log_put_tenths(out, r.fin == kNotMeasured ? 0 : r.fin);
  out->push_back(sep);
  log_put_tenths(out, r.load);
  out->push_back(sep);
  log_put_hundredths(out, r.vbatt);
  out->push_back(sep);
  // The service writes the temperature in tenths of a degree; below zero it is negative.
  log_put_tenths(out, int16_t(r.temp));
  out->push_back(sep);
  log_put_tenths(out, r.cbatt == kNotMeasured ? 0 : r.cbatt);
  out->push_back(sep);
  log_put_tenths(out, r.hvin);
  out->push_back(sep);
  log_put_tenths(out, r.lvin);
  out->push_back(sep);
  // Only warning events below 43 put their name in the last column. Otherwise that column stays
  // empty and the line ends right after its separator.
  if (r.ecode < 43 && is_warning_event(r.ecode) != 0) {
    const std::string& name = names.name[r.ecode];
    out->append(csv ? log_csv_text(name) : template_escape_html(name));
  }
  out->append(csv ? "\r\n" : "\n");
}

void log_event_line(const EventLogRecord& r, const LogEventNames& names, bool csv,
                    std::string* out) {
  const std::string& name = event_name(names, r.event);
  std::string detail = record_text(r.text, sizeof r.text);
  if (csv) {
    log_put_date_time(out, r.time, ',');
    out->push_back(',');
    // The export keeps name and detail in one field, name[detail]. The formula guard therefore
    // sees the first byte of the name, or '[' when the event has no name.
    out->append(log_csv_text(detail.empty() ? name : name + "[" + detail + "]"));
    out->append("\r\n");
    return;
  }
  log_put_date_time(out, r.time, ' ');
  out->push_back(' ');
  out->append(template_escape_html(name));
  // On the page the name and the detail are escaped separately, and the bracketed detail is added
  // only when the record has one.
  if (!detail.empty()) out->append(" [").append(template_escape_html(detail)).append("]");
  out->push_back('\n');
}

namespace {

// Opens the log of `kind` at `path`; false (nothing left open) when there is none of that kind.
bool open_log(BinaryLogKind kind, const std::string& path, LogFile* f) {
  // A file of the other kind counts as none, so a data-log name that holds an event log shows as
  // not openable.
  if (!path.empty() && log_open(path, f) == kLogReadOk && f->kind == kind) return true;
  // Closes what log_open opened but refused for its kind, so nothing stays open when this returns
  // false.
  if (f->fd >= 0) log_close(f);
  return false;
}

// The listing or CSV line of the record at `rec` (unaligned, within a block read from the file).
void record_line(BinaryLogKind kind, const char* rec, const LogEventNames& names, bool csv,
                 std::string* out) {
  if (kind == kDataLog) {
    DataLogRecord r;
    // memcpy copies the record out of the byte block, whose records need not be aligned for the
    // record type.
    memcpy(&r, rec, sizeof r);
    log_data_line(r, names, csv, out);
  } else {
    EventLogRecord r;
    memcpy(&r, rec, sizeof r);
    log_event_line(r, names, csv, out);
  }
}

}  // namespace

int log_view_page_param(const std::vector<WebEntry>& body) {
  const std::string* v = web_entry_value(body, "page");
  if (v == nullptr) return 1;
  // Leading spaces are skipped and then digits read. Anything after the digits but spaces, as in
  // "2x" or "-3", gives page 1.
  size_t i = 0;
  while (i < v->size() && (*v)[i] == ' ') ++i;
  if (i == v->size()) return 1;
  int64_t n = 0;
  for (; i < v->size(); ++i) {
    char c = (*v)[i];
    if (c < '0' || c > '9') break;
    // Digits stop adding once n reaches 10000000, so a long number cannot overflow.
    // "99999999999999" still ends above 1000000 and is clamped to it.
    if (n < 10000000) n = n * 10 + (c - '0');
  }
  for (; i < v->size(); ++i)
    if ((*v)[i] != ' ') return 1;
  if (n < 1) return 1;
  return n > 1000000 ? 1000000 : int(n);
}

// The name is read from the settings at each call, so a name changed there takes effect at the
// next view.
std::string log_view_path(BinaryLogKind kind) {
  char buf[kOrviPathSize] = "";
  if (kind == kDataLog) load_dlog_fname_reg(nullptr, buf);
  else load_elog_fname_reg(nullptr, buf);
  return std::string(buf, strnlen(buf, sizeof buf));
}

void log_view_count(BinaryLogKind kind, const std::string& path) {
  LogFile f;
  // The state is reset first, so a failed open leaves 0 records and page -1 rather than figures
  // from an earlier file.
  g_state.records = 0;
  g_state.page = 1;
  if (!open_log(kind, path, &f)) {
    g_state.page = -1;
    return;
  }
  g_state.records = int64_t(f.records);
  log_close(&f);
}

void log_view_listing(BinaryLogKind kind, const std::string& path, int page,
                      const TemplateSink& sink) {
  LogFile f;
  if (!open_log(kind, path, &f)) {
    sink(cp932(kind == kDataLog ? "計測ログファイルがオープンできません\n"
                                : "イベントログファイルがオープンできません\n"));
    return;
  }
  LogEventNames names;
  log_event_names(&names);
  int64_t n = int64_t(f.records);
  // With 2500 records, page 1 is 1500..2499 and page 2 is 500..1499. Page 3 starts at -500 and is
  // cut to 0..499. Page 4 gets a count of -500 and shows nothing.
  int64_t first = n - int64_t(kLogPageRecords) * page;
  int64_t count = kLogPageRecords;
  if (first < 0) {
    count = first + kLogPageRecords;
    first = 0;
  }
  if (page < 1 || count <= 0 || first >= n) {
    log_close(&f);
    return;
  }
  if (first + count > n) count = n - first;
  std::string records;
  // A failed read (the file shrank meanwhile) ends the listing quietly.
  if (log_read(&f, uint64_t(first), uint64_t(count), &records) != kLogReadOk) {
    log_close(&f);
    return;
  }
  log_close(&f);
  const size_t size = log_record_size(kind);
  std::string line;
  // The block is oldest first, so walking it backwards puts the newest line first.
  for (int64_t i = count - 1; i >= 0; --i) {
    line.clear();
    record_line(kind, records.data() + size_t(i) * size, names, false, &line);
    sink(line);
  }
}

int log_view_export(BinaryLogKind kind, const std::string& path, const std::string& docroot) {
  LogFile f;
  if (docroot.empty() || !open_log(kind, path, &f)) return -1;
  std::string records;
  int rc = log_read(&f, 0, f.records, &records);
  // The count is kept before closing, because the loop below walks the whole block that was read.
  const uint64_t n = f.records;
  log_close(&f);
  if (rc != kLogReadOk) return -1;
  LogEventNames names;
  log_event_names(&names);
  std::string csv;
  csv.reserve(size_t(n) * (kind == kDataLog ? 80 : 60) + 64);
  csv.append(kind == kDataLog ? "Date,Time,Vin,Vout,Fin,Load,Vbatt,Temp,Cbatt,HVin,LVin,Event\r\n"
                              : "Date,Time,Event\r\n");
  const size_t size = log_record_size(kind);
  for (uint64_t i = 0; i < n; ++i) {
    record_line(kind, records.data() + size_t(i) * size, names, true, &csv);
  }
  // A fresh name beside the final one, then renamed over it: a download under way keeps the file
  // it opened, and nobody sees a half-written export.
  static std::atomic<unsigned> serial{0};
  const std::string final_path = docroot + "/" + file_name(kind);
  // The pid and a process-wide counter make each name fresh. O_EXCL refuses a name that exists,
  // and then the next counter value is tried, for at most 8 tries.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tmp = docroot + "/." + file_name(kind) + "." + std::to_string(getpid()) + "." +
                      std::to_string(serial.fetch_add(1));
    int fd = rf_open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd == -EEXIST) continue;
    if (fd < 0) return -1;
    int wr = lf_write_all(fd, csv);
    // A failed close fails the export too, unless the write already failed and holds its own
    // error.
    if (close(fd) != 0 && wr == 0) wr = errno;
    // rename replaces the final name in one step. On any failure the temporary file is removed, so
    // the document root keeps no stray file.
    if (wr != 0 || rename(tmp.c_str(), final_path.c_str()) != 0) {
      unlink(tmp.c_str());
      return -1;
    }
    return 0;
  }
  return -1;
}

namespace {

// save, result and file_url are left alone, so the outcome of a save stays readable until a page
// sets them again.
void clear_post_state() {
  g_state.result = 0;
  g_state.post = 0;
  g_state.post_error.clear();
}

}  // namespace

void log_page_get(int page) {
  clear_post_state();
  // Page 43 has no file to count; it only loses its post state.
  if (page == 41 || page == 42) {
    BinaryLogKind kind = page == 41 ? kDataLog : kEventLog;
    log_view_count(kind, log_view_path(kind));
  }
}

std::string log_page_post(int page, const std::vector<WebEntry>& body, bool cancelled) {
  // Every post starts without a post state; only a save or a UPS-log request sets one.
  clear_post_state();
  if (page == 43) {
    // The request runs only when the form's first entry has the value "Input". Any other post is a
    // cancel and leaves the post state cleared.
    if (cancelled || body.empty() || body[0].value != "Input") {
      return cp932("取消");
    }
    g_state.post = 1;
    const std::string target = web_docroot() + "/UpsLog.log";
    // The target is stored before the service is asked, and it stays stored when the request
    // fails.
    save_filename_reg(nullptr, target.c_str());
    int32_t reply = SendControl(CONTROL_UPSLOG, 0, 0, 0, 0);
    g_state.file_url = "UpsLog.log";
    // 3 and 4 are the service's refusals; below 0 it was never told (absent or unreachable), which
    // is no request started either.
    if (reply == 3 || reply == 4 || reply < 0) {
      g_state.save = g_state.result = 2;
      return cp932("ログ保存エラー");
    }
    g_state.save = g_state.result = 1;
    return cp932("ログ保存開始");
  }
  // Every page other than 41 here is the event log, since page 43 has already returned.
  BinaryLogKind kind = page == 41 ? kDataLog : kEventLog;
  if (cancelled) {
    log_page_get(page);
    return cp932("再表示");
  }
  const std::string path = log_view_path(kind);
  log_view_count(kind, path);
  // A failed count keeps page -1; otherwise the form's page number replaces 1.
  if (g_state.page > 0) g_state.page = log_view_page_param(body);
  const std::string* submit = web_entry_value(body, "submit");
  // Only the Save button exports; any other submit is a redisplay with no post state.
  if (submit == nullptr || *submit != "Save") return cp932("再表示");
  g_state.post = 1;
  g_state.post_error = cp932("ログファイルを生成できませんでした");
  if (log_view_export(kind, path, web_docroot()) == 0) {
    g_state.save = g_state.result = 1;
    g_state.file_url = file_name(kind);
  } else {
    g_state.save = g_state.result = 2;
  }
  return cp932("ログ保存");
}
