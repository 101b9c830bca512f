// The two binary logs of the service: the data log (one measurement record every logging interval
// and at certain events) and the event log (one record per event whose settings ask for it).
//
// File layout, little-endian: a 32-byte header ("OrviSafe Pro Log", the record size, zeros) and then
// fixed-size records, oldest first, at most the configured maximum of them. A full file drops its
// oldest record for each new one. That drop builds the new file beside the old one and renames it
// over, so a reader (the log mail, the web server's log views) sees the old or the new file, never
// a mix, and a process killed in the middle leaves a whole file behind. Appends always land at the
// end of the last whole record, so a torn tail heals at the next write.
//
// All functions may be called from any thread: one lock per log file covers each append (and each
// read-and-mark pass of the log mail, which takes it through binary_log_lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/clock.h"

constexpr char kLogHeaderText[16] = {'O', 'r', 'v', 'i', 'S', 'a', 'f', 'e',
                                     ' ', 'P', 'r', 'o', ' ', 'L', 'o', 'g'};
constexpr size_t kLogHeaderSize = 32;
constexpr uint32_t kDataRecordSize = 96;
constexpr uint32_t kEventRecordSize = 144;

#pragma pack(push, 1)
struct LogFileHeader {
  char text[16];        // "OrviSafe Pro Log", no terminator
  uint32_t recordSize;  // 96 or 144
  uint8_t zero[12];
};

struct DataLogRecord {
  uint8_t marker[2];    // "::"
  uint8_t zero2[2];
  uint32_t mailed;      // bit 0: sent by a scheduled log mail, bit 1: by a count-triggered one
  uint32_t zero8;
  SystemTime time;      // local time of the record
  uint32_t wcode;       // UPS state letter, zero-extended
  uint16_t vout;        // output voltage x 10
  uint16_t load;        // load x 10
  uint16_t vbatt;       // battery voltage x 100
  uint16_t temp;        // tenths of a degree Celsius
  uint16_t ecode;       // event or status code current at the time
  uint16_t vin;         // input voltage x 10 (65535: not measured)
  uint16_t lvin;        // lowest input voltage x 10 since the previous record
  uint16_t hvin;        // highest input voltage x 10 since the previous record
  uint16_t fin;         // input frequency x 10 (65535: not measured)
  uint8_t zero50[12];
  uint16_t fout;        // output frequency x 10
  uint32_t iout;        // output current in tenths
  uint8_t zero68[2];
  uint16_t cbatt;       // battery capacity x 10 (65535: not measured)
  uint16_t vout2;       // output voltage x 10 as kept with the live measurements
  uint16_t load2;       // load x 10 as kept with the live measurements
  uint8_t zero76[20];
};

struct EventLogRecord {
  uint8_t marker[2];    // "//"
  uint8_t zero2[6];
  uint32_t mailed;      // as in the data log
  uint32_t event;       // event number
  SystemTime time;
  char serial[6];       // UPS serial number, zero-terminated
  char protocol[8];     // UPS protocol level, zero-terminated
  char empty[32];       // always written empty
  char text[66];        // the event's extra text, zero-terminated
};
#pragma pack(pop)

static_assert(sizeof(LogFileHeader) == kLogHeaderSize);
static_assert(sizeof(DataLogRecord) == kDataRecordSize);
static_assert(sizeof(EventLogRecord) == kEventRecordSize);

enum BinaryLogKind { kDataLog = 0, kEventLog = 1 };

// What a data record is built from; the service fills it from its live UPS records.
struct DataLogInputs {
  uint32_t wcode;
  uint16_t vout, load, vbatt;
  uint16_t tempKelvin10;  // tenths of a kelvin as the UPS reports it; 0 = not known
  uint16_t ecode, vin, lvin, hvin, fin, fout;
  uint32_t iout;
  uint16_t cbatt, voutParams, loadParams;
};

// Where the service's state comes from. Each member may be null: the record is then built without it
// (and for `event_log_enabled`, every event is logged).
struct LogSources {
  void (*data_inputs)(DataLogInputs* out);
  // 1 when the event's settings ask for an event-log record, 0 when not, -1 when the event has no
  // settings slot.
  int (*event_log_enabled)(int ecode);
  // The UPS serial number and protocol level texts.
  void (*ups_identity)(char serial[6], char protocol[8]);
};

void binary_log_set_sources(const LogSources* sources);

// Applies the log settings (enable flag, maximum number of records, file path) of one log.
void binary_log_configure(BinaryLogKind kind, bool enable, int32_t max_records,
                          const std::string& path);

// Appends one data record built from the current status. Any argument is ignored.
void write_data_log(int unused = 0);

// Appends one event record for event `ecode` with the extra `text` (may be null).
void write_event_log(int ecode, const char* text);

// The record builders, for the writers above and for tests.
void build_data_record(const DataLogInputs& in, const SystemTime& now, DataLogRecord* out);
void build_event_record(int ecode, const char* text, const char* serial, const char* protocol,
                        const SystemTime& now, EventLogRecord* out);

// Appends `record` (`record_size` bytes) to the log file at `path` holding at most `max_records`.
// Returns 0 when the record was written, or an errno value (the file could not be opened, created
// or written).
int append_log_record(const std::string& path, const void* record, uint32_t record_size,
                      int32_t max_records);

// The lock of one log file. Hold it while reading and marking records of that log.
std::mutex& binary_log_lock(BinaryLogKind kind);

// Records written since the last count-triggered log mail. Changed under the counter lock.
int32_t binary_log_count(BinaryLogKind kind);
void binary_log_reset_count(BinaryLogKind kind);
// Called after each record counted, with the new count (the log mail's count trigger).
using RecordsWrittenHook = void (*)(BinaryLogKind kind, int32_t count);
void binary_log_set_written_hook(RecordsWrittenHook hook);
// Sets the counter from the file at service start: the records after the last one that carries
// mailed mark bit 1.
void binary_log_count_from_file(BinaryLogKind kind);
