// For tests: a data-log line as the web interface prints it in its listing (csv false) or CSV
// export (csv true), with printf, without the line end. `event` is the Event column.
#pragma once

#include <cstdio>
#include <string>

#include "service/binary_log.h"

inline std::string web_data_line(const DataLogRecord& r, const std::string& event, bool csv) {
  auto m = [](uint16_t v) { return v == 65535 ? 0.0 : v / 10.0; };
  // "%02d/%02d/%02d %02d:%02d:%02d" and nine "%5.1f", joined by blanks or commas.
  const char sep = csv ? ',' : ' ';
  char piece[64];
  snprintf(piece, sizeof piece, "%02d/%02d/%02d%c%02d:%02d:%02d", r.time.wYear, r.time.wMonth,
           r.time.wDay, sep, r.time.wHour, r.time.wMinute, r.time.wSecond);
  std::string text = piece;
  for (double v : {m(r.vin), r.vout / 10.0, m(r.fin), r.load / 10.0, r.vbatt / 100.0,
                   int16_t(r.temp) / 10.0, m(r.cbatt), r.hvin / 10.0, r.lvin / 10.0}) {
    snprintf(piece, sizeof piece, "%c%5.1f", sep, v);
    text += piece;
  }
  return text + sep + event;
}
