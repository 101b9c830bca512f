// The live records of the UPS link: `upsbase` (identity and short state), `upsstatus` (the service's
// control state) and `upsparams` (live measurements and the current event code). One global
// instance each, cleared when the UPS loop starts.
//
// The three records are copied whole into the status snapshot that other programs read, so their
// layout is a wire format: every field sits at a fixed offset, proven below against the snapshot
// offsets clients use (upsbase at snapshot byte 788, upsstatus at 912, upsparams at 1008). Fields
// that several threads share are accessed with shared_load / shared_store.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct UpsBase {
  uint32_t reserved0;
  uint16_t snapshotMark;    // set to 300 in every snapshot
  char serial[5];           // characters 11-14 of the identification reply
  char protocol[4];         // characters 5-7; "777" once identified
  char second[4];           // characters 8-10
  char idFlags[2];          // both '1' after identification
  char ups_sno_show[7];     // serial number for display
  char farm_ver_show[5];    // firmware version for display
  char idLevel;             // first character of the protocol level as identified (before it
                            // became "777"); 0 before the first identification
  uint8_t reserved1[32];
  char wcode;               // UPS state letter; 254 no communication, 250 shutting down
  uint8_t reserved2;
  uint16_t voutCopy;        // "OV" value
  uint16_t loadCopy;        // "Op" value
  uint16_t vbatt;           // battery voltage x 100 ("Bv" x 10, or "AXTA")
  uint16_t tempKelvin10;    // battery temperature: degrees x 10 + 2732
  int32_t HttpEnable;       // 0 web server not wanted, 1 wanted, -1 wanted and to be restarted
  int32_t webPort;          // web settings as last applied
  int32_t webOtherAllow;
  int32_t chgWebSettings;   // change counters: incremented when those settings are reloaded
  int32_t chgTraceSettings;
  int32_t chgWebLogEnable;
  int32_t chgWebLogSize;
  int32_t chgWebLogName;
  uint8_t reserved3[16];
};

struct UpsStatus {
  int32_t fExit;            // why a shutdown is under way: 0 none, 1 control pipe, 2 schedule, 3 UPS
  int32_t setFlag;          // set by the set-flag command; read by nobody in the service
  int32_t battTest;         // -1 not supported, 0 idle, 1 running, 2 normal, 3 start failed,
                            // 4 warning, 5 interrupted
  int32_t acOffElapsed;     // ms since the mains failed
  int32_t acOffLeft;        // ms left until the shutdown wait
  int32_t shutElapsed;      // ms since the shutdown wait began
  int32_t shutLeft;         // ms left of the shutdown wait
  int32_t cancelRequest;    // set by the control pipe to cancel a shutdown wait
  int32_t fMailExist;       // the mail program exists
  uint8_t reserved[44];
};

struct UpsParams {
  uint32_t reserved0;
  uint16_t ecode;           // the event that describes the present situation, 0 when normal
  uint16_t reserved1;
  int32_t state;            // analysis state, 0 to 5
  uint16_t reserved2;
  uint16_t vin;             // input voltage, 0.1 V ("LV"); 65535 not measured
  uint16_t lastLowVin;      // "LL"
  uint16_t lastHighVin;     // "LH"
  uint16_t fin;             // input frequency, 0.1 Hz ("LF"); 65535 not measured
  uint8_t reserved3[18];
  uint16_t fout;            // output frequency, 0.1 Hz ("OF")
  uint16_t reserved4;
  uint32_t oc;              // "OC" value: output current in tenths
  uint16_t reserved5;
  uint16_t cbatt;           // battery capacity, tenths ("BP"); 65535 not measured
  char battType[4];         // "BT" reply
  uint16_t designLife;      // battery design life, years
  uint16_t reserved6;
  int32_t battMonths;       // "BF": months; -1 not answered
  int32_t battRecord;       // "Br"; -1 not answered
  uint32_t lifeConstant;    // from the battery type
  int32_t remainingLife;    // battery life check results
  int32_t remainingPercent;
  char modelName[17];       // "RN" reply
  uint8_t reserved7[79];
  uint16_t vout;            // output voltage, 0.1 V ("OV")
  uint16_t load;            // load, tenths of a percent ("Op")
  uint16_t lp;              // "Lp"
  uint16_t ratedIn;         // rated input voltage, volts; 99 unknown
  uint16_t ratedOut;        // rated output voltage, volts; 99 unknown
  uint8_t setting[16];      // the setting block digits ("XXDS")
  uint8_t statusFlags[16];  // digits of the last confirmed "Sf" line, from its third character
  uint8_t alarmFlags[16];   // digits of the last confirmed "SF" line
  uint16_t extraAttribute;  // "EA" reply
  uint16_t commError;       // communication error kind: 0 none, 1 open, 2 answer, 3 USB mode,
                            // 4 serial silent, 5 USB silent
  uint8_t reserved8[14];
};
#pragma pack(pop)

static_assert(sizeof(UpsBase) == 124);
static_assert(sizeof(UpsStatus) == 80);
static_assert(sizeof(UpsParams) == 252);

// Snapshot offsets that clients rely on.
constexpr size_t kSnapBase = 788, kSnapStatus = 912, kSnapParams = 1008;
static_assert(kSnapBase + offsetof(UpsBase, snapshotMark) == 792);
static_assert(kSnapBase + offsetof(UpsBase, wcode) == 854);
static_assert(kSnapBase + offsetof(UpsBase, voutCopy) == 856);
static_assert(kSnapBase + offsetof(UpsBase, vbatt) == 860);
static_assert(kSnapBase + offsetof(UpsBase, HttpEnable) == 864);
static_assert(kSnapBase + offsetof(UpsBase, chgWebSettings) == 876);
static_assert(kSnapBase + offsetof(UpsBase, chgTraceSettings) == 880);
static_assert(kSnapBase + offsetof(UpsBase, chgWebLogEnable) == 884);
static_assert(kSnapBase + offsetof(UpsBase, chgWebLogSize) == 888);
static_assert(kSnapBase + offsetof(UpsBase, chgWebLogName) == 892);
static_assert(kSnapStatus + offsetof(UpsStatus, setFlag) == 916);
static_assert(kSnapParams + offsetof(UpsParams, ecode) == 1012);
static_assert(kSnapParams + offsetof(UpsParams, vin) == 1022);
static_assert(kSnapParams + offsetof(UpsParams, fin) == 1028);
static_assert(kSnapParams + offsetof(UpsParams, fout) == 1048);
static_assert(kSnapParams + offsetof(UpsParams, oc) == 1052);
static_assert(kSnapParams + offsetof(UpsParams, cbatt) == 1058);
static_assert(kSnapParams + offsetof(UpsParams, remainingLife) == 1080);
static_assert(kSnapParams + offsetof(UpsParams, remainingPercent) == 1084);
static_assert(kSnapParams + offsetof(UpsParams, vout) == 1184);
static_assert(kSnapStatus == kSnapBase + sizeof(UpsBase));
static_assert(kSnapParams == kSnapStatus + sizeof(UpsStatus) + 16);  // a SYSTEMTIME between

// The instances are 8-byte aligned (the packed types alone are not), so that every 16- and 32-bit
// field, placed at an offset that is a multiple of its size, can be accessed atomically.
extern UpsBase upsbase;
extern UpsStatus upsstatus;
extern UpsParams upsparams;
