// orvipro-log: prints the records of the service's data log or event log.
//
//   orvipro-log [data | events | FILE] [--text | --csv | --json] [--since TIME] [--until TIME]
//               [--event N]... [--tail N] [--follow]
//
// "data" (the default) and "events" are the files the configuration names; anything else is a log
// file to read, whose header says which kind it is. The log is only read, never written. Exit
// status: 0 done, 1 the log cannot be read or is not a whole OrviSafe Pro log (torn, foreign,
// damaged records: what can be read is printed first), 2 bad usage. With --follow the program waits
// for new records until it is stopped, also across the service's rebuild of a full log.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "tools/log_format.h"
#include "tools/log_reader.h"
#include "tools/tool_console.h"

namespace {

constexpr const char kUsage[] =
    "usage: orvipro-log [data | events | FILE] [--text | --csv | --json]\n"
    "                   [--since TIME] [--until TIME] [--event N]... [--tail N] [--follow]\n"
    "TIME is YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS] (local time); both ends are included.\n";

// Records formatted and written at once.
constexpr uint64_t kChunk = 4096;
constexpr int kFollowPollMs = 250;

struct Options {
  std::string which = "data";  // "data", "events" or a file
  LogFormat format = kLogText;
  LogFilter filter;
  bool tail_set = false;
  uint64_t tail = 0;
  bool follow = false;
};

bool parse_count(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// 0 when the arguments are good; 2 after a usage message.
int parse_args(int argc, char** argv, Options* o) {
  bool which_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--text") {
      o->format = kLogText;
    } else if (a == "--csv") {
      o->format = kLogCsv;
    } else if (a == "--json") {
      o->format = kLogJson;
    } else if (a == "--follow" || a == "-f") {
      o->follow = true;
    } else if (a == "--since" && value != nullptr && log_parse_time(value, false, &o->filter.since)) {
      o->filter.since_set = true;
      ++i;
    } else if (a == "--until" && value != nullptr && log_parse_time(value, true, &o->filter.until)) {
      o->filter.until_set = true;
      ++i;
    } else if (a == "--event" && parse_count(value, 65535, &n)) {
      o->filter.events.push_back(int(n));
      ++i;
    } else if (a == "--tail" && parse_count(value, 1000000, &n)) {
      o->tail_set = true;
      o->tail = n;
      ++i;
    } else if (!a.empty() && a[0] != '-' && !which_given) {
      o->which = a;
      which_given = true;
    } else {
      std::fprintf(stderr, "orvipro-log: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  return 0;
}

// The file to read. Empty (after a message) when the configuration names none.
std::string log_path(const Options& o, bool* configured, BinaryLogKind* kind) {
  *configured = o.which == "data" || o.which == "events";
  if (!*configured) return o.which;
  *kind = o.which == "data" ? kDataLog : kEventLog;
  char buf[kOrviPathSize] = "";
  load_IniFile_reg(buf);
  buf[0] = '\0';
  if (*kind == kDataLog) {
    load_dlog_fname_reg(nullptr, buf);
  } else {
    load_elog_fname_reg(nullptr, buf);
  }
  buf[sizeof buf - 1] = '\0';
  if (buf[0] == '\0') {
    std::fprintf(stderr, "orvipro-log: the configuration names no %s log file\n",
                 *kind == kDataLog ? "data" : "event");
  }
  return buf;
}

class Printer {
 public:
  Printer(BinaryLogKind kind, const Options& o, const LogNames& names)
      : kind_(kind), o_(o), names_(names) {}

  // Formats the whole records in `records` that pass the filter; counts those without a marker.
  void add(const std::string& records) {
    const uint32_t size = log_record_size(kind_);
    for (size_t at = 0; at + size <= records.size(); at += size) {
      const char* r = records.data() + at;
      if (!log_record_marked(kind_, r)) {
        ++damaged_;
        continue;
      }
      if (!log_filter_pass(o_.filter, kind_, r)) continue;
      log_format_record(kind_, r, o_.format, names_, &text_);
    }
  }
  bool flush() {
    bool ok = text_.empty() || (o_.format == kLogJson ? std::fwrite(text_.data(), 1, text_.size(), stdout) == text_.size()
                                                   : tool_write(stdout, text_));
    text_.clear();
    return ok && std::fflush(stdout) == 0;
  }
  uint64_t damaged() const { return damaged_; }

 private:
  BinaryLogKind kind_;
  const Options& o_;
  const LogNames& names_;
  std::string text_;
  uint64_t damaged_ = 0;
};

// The records to print first: all of them, or the last N that pass the filter.
void print_existing(LogFile* f, const Options& o, Printer* p) {
  const uint32_t size = log_record_size(f->kind);
  std::string chunk;
  if (o.tail_set && log_filter_empty(o.filter)) {
    uint64_t first = f->records > o.tail ? f->records - o.tail : 0;
    for (uint64_t at = first; at < f->records; at += kChunk) {
      uint64_t n = f->records - at < kChunk ? f->records - at : kChunk;
      if (log_read(f, at, n, &chunk) != kLogReadOk) return;
      p->add(chunk);
      p->flush();
    }
    return;
  }
  if (o.tail_set) {
    // Filtered tail: keep the passing records, then print the last N of them.
    std::string kept;
    for (uint64_t at = 0; at < f->records; at += kChunk) {
      uint64_t n = f->records - at < kChunk ? f->records - at : kChunk;
      if (log_read(f, at, n, &chunk) != kLogReadOk) break;
      for (size_t i = 0; i + size <= chunk.size(); i += size) {
        const char* r = chunk.data() + i;
        if (!log_record_marked(f->kind, r) || log_filter_pass(o.filter, f->kind, r)) {
          kept.append(r, size);
        }
      }
    }
    uint64_t have = kept.size() / size;
    if (have > o.tail) kept.erase(0, size_t((have - o.tail) * size));
    p->add(kept);
    p->flush();
    return;
  }
  for (uint64_t at = 0; at < f->records; at += kChunk) {
    uint64_t n = f->records - at < kChunk ? f->records - at : kChunk;
    if (log_read(f, at, n, &chunk) != kLogReadOk) return;
    p->add(chunk);
    if (!p->flush()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (parse_args(argc, argv, &o) != 0) return 2;
  tool_choose_language();
  bool configured = false;
  BinaryLogKind want = kDataLog;
  std::string path = log_path(o, &configured, &want);
  if (path.empty()) return 1;

  LogFile f;
  int rc = log_open(path, &f);
  if (rc == kLogReadOpen && f.error == ENOENT && o.follow) {
    // Nothing written yet: wait for the first record.
  } else if (rc != kLogReadOk) {
    std::fprintf(stderr, "orvipro-log: %s %s%s%s\n", path.c_str(), log_read_error_text(rc),
                 rc == kLogReadOpen ? ": " : "", rc == kLogReadOpen ? strerror(f.error) : "");
    return 1;
  } else if (configured && f.kind != want) {
    std::fprintf(stderr, "orvipro-log: %s is an %s log, not the %s log\n", path.c_str(),
                 f.kind == kDataLog ? "data" : "event", want == kDataLog ? "data" : "event");
    log_close(&f);
    return 1;
  }
  BinaryLogKind kind = f.fd >= 0 ? f.kind : want;

  LogNames names;
  log_load_names(&names);
  Printer printer(kind, o, names);
  std::string header = log_header_line(kind, o.format);
  if (!header.empty() && !tool_write(stdout, header)) return 1;

  std::string last;
  uint64_t next = 0;
  if (f.fd >= 0) {
    print_existing(&f, o, &printer);
    next = f.records;
    if (next > 0) log_read(&f, next - 1, 1, &last);
  }
  int status = 0;
  if (printer.damaged() > 0) {
    std::fprintf(stderr, "orvipro-log: %s %s: %llu records left out\n", path.c_str(),
                 log_read_error_text(kLogReadDamaged), (unsigned long long)printer.damaged());
    status = 1;
  }
  if (!o.follow) {
    if (f.tail != 0) {
      std::fprintf(stderr, "orvipro-log: %s %s: the last %llu bytes are not shown\n", path.c_str(),
                   log_read_error_text(kLogReadTorn), (unsigned long long)f.tail);
      status = 1;
    }
    log_close(&f);
    return status;
  }

  // A reader that stops reading ends the program quietly.
  std::signal(SIGPIPE, SIG_DFL);
  LogFollower fw;
  log_follow_start(&fw, path, &f, next, last);
  std::string fresh;
  for (;;) {
    rc = log_follow_poll(&fw, &fresh);
    if (rc == kLogReadOk && fw.open && fw.file.kind != kind) rc = kLogReadForeign;
    if (rc != kLogReadOk) {
      std::fprintf(stderr, "orvipro-log: %s %s\n", path.c_str(), log_read_error_text(rc));
      return 1;
    }
    if (!fresh.empty()) {
      printer.add(fresh);
      if (!printer.flush()) return status;
    }
    clock_sleep_ms(kFollowPollMs);
  }
}
