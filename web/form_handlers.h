// The settings pages' form handlers and GET actions: each page that changes something reads its
// form fields from the body entry list, clamps or checks them, and, unless the post was cancelled
// or refused, saves them through the configuration store and tells the service with one control
// request. The GET action loads the page's working copy, which the settings keys show.
//
// The working copies, the post state and the one-shot messages live here (FormState) and are read
// by the settings keys. A browser is hostile: every value is checked for length before it is
// copied, numbers are read without overflow, and nothing outside a setting's range reaches the
// store or the service. Called on the server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/orvireg.h"
#include "support/orvicmn.h"
#include "web/web_text.h"

// Everything the settings pages keep between requests. Texts are CP932.
struct FormState {
  // Per request.
  bool cancel = false;
  int post_state = 0;
  std::string post_error;       // PtPostErrStr
  std::string message;          // SsMessage (one-shot)
  bool logoff_confirmed = false;

  // Shutdown.
  bool shut_loaded = false;
  profiles shut{};

  // Automatic stop.
  bool as_loaded = false;
  int as_delay2 = 0, as_delay3 = 0, as_delay4 = 0;
  int as_sys_shutdown = 0, as_sysdown_mode = 0, as_method = 20000;
  int as_result = 0;
  std::string as_message_sv;    // AsMessageSv

  // Timetable and calendar.
  bool sc_loaded = false;
  profiles daily{};
  int cal_year = 2000, cal_month = 1, cal_day = 1;
  int cal_loaded_year = 0;
  unsigned char calendar[kCalendarFileSize] = {};

  // Interlock.
  bool lk_loaded = false;
  InterlockSetting lk{};
  int lk_test_index = -1;
  std::string lk_test_ip;
  std::string lk_test_message;  // InLkTestMess

  // UPS port and buzzer.
  bool us_loaded = false;
  int us_port = 0, us_buzzer = 0;
  std::vector<int> us_ports;    // the offered list: -1 USB, n COMn
  bool us_usb = false;

  // Events: the displayed rows (event numbers), and the 42 slots.
  bool ev_loaded = false;
  std::vector<int> ev_rows;
  EventSetting ev[kOrviEventSlots]{};

  // Mail.
  bool ml_loaded = false;
  MailSetting mail{};
  char mail_addr[kOrviMailAddressCount][kOrviMailAddressSize] = {};
  int ml_test_group = 0;        // 1 or 2 while a test waits
  std::string ml_test_state;    // MlSmtpTestSt
  std::string ml_test_result;   // MlSmtpTestRt
  int ml_exist = -1;            // MlSmtpExist, checked once

  // Log settings.
  bool lg_loaded = false;
  profiles logs{};

  // Log mail.
  bool lm_loaded = false;
  LogMailSetting lm[2]{};
  int lm_send = -1;             // the pending send selector: 0 data log, 1 event log
  std::string lm_message;

  // Tests.
  int batt_reply = 0;           // the last battery-test start reply
  bool batt_started = false;
};

FormState& form_state();

// Forgets every working copy (tests).
void form_reset();

// What a form handler is given: the body entries and the request's view-only flag.
struct FormPost {
  const std::vector<WebEntry>* body = nullptr;
  bool view_only = false;
};

// Runs the POST handler of page `page`. Returns 0 to render the page, or an error type for
// PrintErrorEnd. `words` gets the web-log words that finish the operation line.
int form_post(int page, const FormPost& post, std::string* words);

// The GET action of page `page` before it is rendered (`after_post`: the page follows a post).
void form_get(int page, bool after_post);

// The page's work after rendering: the log-off. True when the session of the request must end.
bool form_after_render(int page);

// Where the handlers send control requests (default SendControl) and how long they pause after
// a stop or skip request (default 2 s). Tests replace them.
using FormControl = std::function<int32_t(uint16_t command, uint32_t p1, uint32_t p2, uint32_t p3)>;
void form_set_control(FormControl control);
void form_set_pause_ms(int ms);

// The live facts the automatic stop and the skip requests look at (from the status copy).
struct FormLive {
  uint8_t letter = 0;
  int vout = 0;
  int state = 0;
  int fExit = 0;
};
FormLive form_live();

// The automatic-stop state index (AsStatus): 2 output off, 1 automatic stop running, 3 another
// stop, 4 power failure (state 3), 5 state 4 or more, else 0.
int form_autostop_status(const FormLive& live);

// The text of an automatic-stop state index (CP932).
std::string form_autostop_text(int index);

// The mail error table and the interlock error table: the resource text of a reply.
std::string form_mail_error_text(int64_t code);
std::string form_interlock_error_text(int32_t code);

// What the Interlock page shows for a stored password (InPass), and what keeps it when posted back.
constexpr char kInterlockPassPlaceholder[] = "        ";

// The name tables of the mail settings.
extern const char* const kMailEnctNames[4];
extern const char* const kMailAuthNames[9];
