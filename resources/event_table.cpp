// The table of power events: for each event its number, the identifier of its name, its event-log
// message identifier, whether users can configure it, and the identifier of its explanation. This
// is the one list of events; the service raises and dispatches events by these numbers, and the
// order of the rows is the order of the settings lists.
#include <cstdint>
#include <string_view>

#include "resources/orviloc.h"
#include "resources/string_table.h"

namespace {

struct EventRow {
  int32_t number;
  uint32_t name_id;
  uint32_t log_id;    // Windows form: severity in bits 31-30, 1000 x severity + number below
  uint32_t disp_mode; // 255: listed in the event settings
  uint32_t msg_id;    // explanation text, 0 for none
};

constexpr uint32_t info(uint32_t code) { return 0x40000000u | code; }
constexpr uint32_t warning(uint32_t code) { return 0x80000000u | code; }
constexpr uint32_t error(uint32_t code) { return 0xC0000000u | code; }

constexpr uint32_t kListed = 255;
constexpr int32_t kEndNumber = -1;

constexpr EventRow kEvents[] = {
    {1, 24, info(1001), kListed, 301},        // service started
    {35, 135, info(1035), 0, 335},            // service ends
    {3, 32, warning(2003), kListed, 303},     // UPS connection failed
    {34, 134, info(1034), kListed, 334},      // UPS connected
    {0, 13, 0, 0, 0},                         // mains normal
    {14, 14, warning(2014), kListed, 314},    // mains failed
    {17, 97, warning(2017), kListed, 317},    // input voltage low
    {18, 96, warning(2018), kListed, 318},    // input voltage high
    {32, 119, warning(2032), kListed, 332},   // input frequency out of limits
    {15, 15, info(1015), kListed, 315},       // mains restored
    {16, 53, warning(2016), kListed, 316},    // battery limit
    {5, 75, info(1005), kListed, 305},        // automatic shutdown command
    {6, 46, info(1006), kListed, 306},        // scheduled shutdown
    {4, 28, info(1004), kListed, 304},        // stop request from the UPS
    {7, 44, info(1007), kListed, 307},        // waiting before shutdown
    {9, 43, info(1009), kListed, 309},        // shutdown cancelled
    {8, 42, error(3008), kListed, 308},       // shutdown on power failure
    {33, 132, info(1033), kListed, 333},      // shutdown on instruction
    {12, 107, warning(2012), kListed, 312},   // battery life warning
    {13, 108, warning(2013), kListed, 313},   // battery life ended
    {22, 88, warning(2022), kListed, 322},    // output overload
    {30, 117, warning(2030), kListed, 330},   // fan failure
    {19, 54, warning(2019), kListed, 319},    // battery temperature high
    {28, 115, warning(2028), kListed, 328},   // battery test at UPS start failed
    {29, 116, warning(2029), kListed, 329},   // periodic battery test failed
    {23, 59, warning(2023), kListed, 323},    // battery voltage low while charging
    {24, 58, warning(2024), kListed, 324},    // battery voltage high while charging
    {20, 68, error(3020), kListed, 320},      // internal circuit fault
    {21, 86, error(3021), kListed, 321},      // output voltage fault
    {25, 121, error(3025), kListed, 325},     // control supply fault
    {26, 122, error(3026), kListed, 326},     // semiconductor temperature high
    {27, 114, error(3027), kListed, 327},     // lightning arrester failed
    {31, 118, error(3031), kListed, 331},     // PFC voltage fault
    {41, 141, 0, 0, 341},                     // settings operation (log only)
    {42, 142, 0, 0, 342},                     // information (log only)
    {50, 214, 0, 0, 0},                       // battery test started
    {51, 213, 0, 0, 0},                       // battery test could not start
    {52, 215, 0, 0, 0},                       // battery test ended, normal
    {53, 216, 0, 0, 0},                       // battery test ended, warning
    {54, 217, 0, 0, 0},                       // battery test interrupted
    {55, 218, 0, 0, 0},                       // battery test not supported
    {kEndNumber, 0, 0, 0, 0},
};

constexpr int kRowCount = static_cast<int>(sizeof kEvents / sizeof kEvents[0]) - 1;

// The row of event `number`, or null. Scanning stops at the end row, so -1 is never found.
const EventRow* find_event(int number) {
  for (const EventRow* row = kEvents; row->number != kEndNumber; ++row) {
    if (row->number == number) return row;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int load_event_name(int number, char* buffer) {
  const EventRow* row = find_event(number);
  if (row == nullptr || buffer == nullptr) return 0;
  return orviloc::copy_text(orviloc::find_text(row->name_id), buffer, ORVILOC_EVENT_NAME_SIZE) > 0 ? 1 : 0;
}

int get_event_name(int number, char* buffer) { return load_event_name(number, buffer); }

int load_log_name(int number, char* buffer) { return load_event_name(number, buffer); }

uint32_t load_event_info(int number) {
  const EventRow* row = find_event(number);
  return row != nullptr ? row->log_id : 0;
}

int load_event_DispMode(int number) {
  const EventRow* row = find_event(number);
  return row != nullptr ? static_cast<int>(row->disp_mode) : 0;
}

int load_event_MsgID(int number) {
  const EventRow* row = find_event(number);
  return row != nullptr ? static_cast<int>(row->msg_id) : 0;
}

int load_eventID(int index) {
  if (index < 0 || index >= kRowCount) return -1;
  const EventRow& row = kEvents[index];
  return row.msg_id != 0 ? row.number : 0;
}

}  // extern "C"
