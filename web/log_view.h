// The log pages of the web interface: the service's data log and event log shown a page of 1000
// records at a time, newest first; their CSV exports into the document root; and the request that
// asks the service to write its internal UPS log there for the browser to download.
//
// The web server only reads the logs (by the file names of the log settings); the service may be
// appending meanwhile, and a partly written last record is shown as read. An export is written
// under a fresh name beside its final one and renamed over it, so a browser downloading the
// previous export never gets half a file. Texts are CP932 as the pages are.
//
// Everything here runs on the server thread (one request at a time), except the formatters, which
// may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/binary_log.h"
#include "web/template_engine.h"
#include "web/web_text.h"

constexpr int kLogPageRecords = 1000;

// The state of the two log pages, read by the "Lg" page keys.
struct LogPageState {
  int64_t records = 0;      // records of the file shown
  int page = 1;             // 1 = newest; -1 when the file cannot be opened
  int save = 0;             // 1 saved, 2 failed, 0 none (cleared once shown)
  int result = 0;           // the same, kept until the next view of a log page (read freely)
  std::string file_url;     // the file just produced, relative to the document root
  int post = 0;             // the post state of the last log form (1 after a save or a UPS-log request)
  std::string post_error;   // its error text (CP932)
};
LogPageState& log_page_state();

// Names of events 0..42 as the logs show them (CP932, at most 63 bytes each).
struct LogEventNames {
  std::string name[43];
};
void log_event_names(LogEventNames* names);

// One data-log record as a listing line (sep ' ', the event name HTML-escaped when `html`) or a CSV
// line (sep ','), with its line end ("\n" or "\r\n"), appended to `out`.
void log_data_line(const DataLogRecord& r, const LogEventNames& names, bool csv, std::string* out);
void log_event_line(const EventLogRecord& r, const LogEventNames& names, bool csv,
                    std::string* out);

// A CSV text field: a text that a spreadsheet would take for a formula ("=", "+", "-" or "@" first)
// gets a leading apostrophe; a text holding a comma, a quote or a line end is quoted.
std::string log_csv_text(const std::string& text);

// The page number a log form asks for: the "page" value as a decimal number; 1 when absent, not a
// number or below 1; at most 1000000.
int log_view_page_param(const std::vector<WebEntry>& body);

// Counts the records of the log of `kind` at `path` into the page state: page 1, or -1 when the
// file cannot be opened.
void log_view_count(BinaryLogKind kind, const std::string& path);

// The listing of page `page` of the log at `path`, one chunk per line, newest first.
void log_view_listing(BinaryLogKind kind, const std::string& path, int page,
                      const TemplateSink& sink);

// Writes the CSV export of the log at `path` as `docroot`/DataLog.csv or EventLog.csv. Returns 0,
// or -1 when the log cannot be opened or read or the export cannot be written.
int log_view_export(BinaryLogKind kind, const std::string& path, const std::string& docroot);

// The log pages: 41 (DataLog), 42 (EventLog) and 43 (LogSave). They keep a post state of their own.
inline bool log_view_page(int page) { return page == 41 || page == 42 || page == 43; }

// The page actions. `page` is one of the log pages.
// GET (or a cancelled post): reloads the file name, counts the records, page 1, post state cleared.
void log_page_get(int page);
// POST: returns the words that finish the operation web-log line (CP932).
std::string log_page_post(int page, const std::vector<WebEntry>& body, bool cancelled);

// The log file names of the log settings (full paths).
std::string log_view_path(BinaryLogKind kind);
