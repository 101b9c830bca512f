// The report sink of the platform layer.
#include "platform/report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void stderr_sink(const char* line) { fprintf(stderr, "orvipro: %s\n", line); }

std::atomic<ReportSink> g_sink{stderr_sink};

}  // namespace

ReportSink report_set_sink(ReportSink sink) {
  // nullptr maps to stderr_sink, so g_sink is never null and report_line calls it unchecked.
  return g_sink.exchange(sink != nullptr ? sink : stderr_sink);
}

void report_line(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts lines longer than 1023 bytes.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_sink.load()(buf);
}
