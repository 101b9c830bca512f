// orvipro-status's reading of a status snapshot on arbitrary bytes (padded with zeros to the
// snapshot's size): decode, then the text and JSON forms and the watch comparison. Invariants: the
// JSON form is one line, and the text form carries no control character but its line ends.
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/status_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t raw[kSnapshotSize] = {};
  memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
  StatusView v;
  if (!status_decode(raw, &v)) return 0;
  for (bool ja : {false, true}) {
    std::vector<StatusItem> items = status_items(v, ja);
    std::string json = status_json(v, items);
    if (json.find('\n') != json.size() - 1) __builtin_trap();
    for (unsigned char c : status_text(v, items, ja)) {
      if ((c < 0x20 && c != '\n') || c == 0x7F) __builtin_trap();
    }
    StatusView before = v;
    before.wcode = 'N';
    status_changes(v, status_items(before, ja), items, false);
    status_changes(v, status_items(before, ja), items, true);
  }
  return 0;
}
