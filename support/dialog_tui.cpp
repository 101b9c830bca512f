// The settings dialogs on the terminal, drawn with newt (the dialog library of whiptail). This file
// is the library liborvicmn_tui.so, which liborvicmn loads when a dialog first opens.
//
// These functions only lay out fields, collect keys and show messages; what a dialog checks and
// stores is decided in dialog_logic.cpp. Every dialog fits an 80x24 terminal and is used with the
// keyboard alone. Texts are CP932 in the system and are converted to the terminal's character set
// (the codeset of the caller's locale) on the way out, and typed text back to CP932 on the way in.
#include <langinfo.h>
#include <newt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "resources/orviloc.h"
#include "support/dialog_logic.h"
#include "support/dialog_tui.h"
#include "support/orvicmn.h"

namespace {

// nl_langinfo answers for the locale the process has set. When it gives no codeset, the ASCII
// codeset name is used so that conversion still has a target.
const char* term_codeset() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && *cs != '\0' ? cs : "ANSI_X3.4-1968";
}

// CP932 to the terminal's character set; what cannot be shown becomes '?'.
std::string to_term(const std::string& cp932) {
  std::string out;
  text_convert(cp932, "CP932", term_codeset(), &out);
  return out;
}

// Text `id` for the terminal.
std::string tt(uint32_t id) { return to_term(dialog_text(id)); }
// Template text for the terminal. For example, tt(144, 4) is identifier 10000 + 100 * 144 + 4 =
// 24404.
std::string tt(int templ, int item) { return tt(dialog_text_id(templ, item)); }

// Typed text back to CP932.
std::string from_term(const char* typed) {
  std::string out;
  // newt may return no value for an entry, which is taken as empty text.
  text_convert(typed != nullptr ? typed : "", term_codeset(), "CP932", &out);
  return out;
}

// Listbox keys are pointers, and newt returns null when nothing is current. Rows are therefore
// stored as row + 1: row 0 becomes key 1 and reads back as 0, while null reads back as -1.
void* row_key(int row) { return reinterpret_cast<void*>(intptr_t(row) + 1); }
int row_of(void* key) { return key == nullptr ? -1 : int(reinterpret_cast<intptr_t>(key) - 1); }

// The terminal for one dialog: started on construction, given back on destruction. Without a
// terminal on standard input nothing is started and ok() is false.
class Screen {
 public:
  // Both standard input and standard output must be terminals. Otherwise, or when newt cannot
  // start, message text 4 of the common template goes to standard error and ok() stays false; each
  // dialog then returns 0 without drawing. Common text 3 becomes the help line at the bottom.
  explicit Screen(const char* name) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
      fprintf(stderr, "orvicmn: %s: %s\n", name, tt(kTemplateCommon, 4).c_str());
      return;
    }
    if (newtInit() != 0) {
      fprintf(stderr, "orvicmn: %s: %s\n", name, tt(kTemplateCommon, 4).c_str());
      return;
    }
    newtCls();
    newtPushHelpLine(tt(kTemplateCommon, 3).c_str());
    ok_ = true;
  }
  // Only a started screen is given back, restoring the terminal for the caller.
  ~Screen() {
    if (ok_) newtFinished();
  }
  // Not copyable, so newtFinished runs at most once per started screen.
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A centred window with a form; the window is closed and the form freed at the end of scope.
class Window {
 public:
  // Every dialog declares its Window after its Screen, so the window is popped before the terminal
  // is given back. Escape and F12 are hot keys on every form; run() turns F12 into OK and Escape
  // into Cancel, so a dialog can be ended from any field.
  Window(int width, int height, const std::string& title) {
    newtCenteredWindow(width, height, title.c_str());
    form_ = newtForm(nullptr, nullptr, 0);
    newtFormAddHotKey(form_, NEWT_KEY_ESCAPE);
    newtFormAddHotKey(form_, NEWT_KEY_F12);
  }
  // The form is freed before its window is popped off the screen.
  ~Window() {
    newtFormDestroy(form_);
    newtPopWindow();
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  newtComponent form() const { return form_; }
  newtComponent add(newtComponent co) {
    newtFormAddComponent(form_, co);
    return co;
  }
  newtComponent label(int left, int top, const std::string& text) {
    return add(newtLabel(left, top, text.c_str()));
  }
  newtComponent entry(int left, int top, const std::string& cp932, int width) {
    // The entry holds terminal text; entry_value converts it back. NEWT_FLAG_SCROLL lets the text
    // run longer than the visible width.
    return add(newtEntry(left, top, to_term(cp932).c_str(), width, nullptr, NEWT_FLAG_SCROLL));
  }
  newtComponent button(int left, int top, const std::string& text) {
    return add(newtCompactButton(left, top, text.c_str()));
  }
  newtComponent check(int left, int top, const std::string& text, bool on) {
    // The box cycles between ' ' and '*', and checked() treats only '*' as on.
    return add(newtCheckbox(left, top, text.c_str(), on ? '*' : ' ', " *", nullptr));
  }
  // OK and Cancel on row `top`, centred in `width`.
  void ok_cancel(int width, int top) {
    std::string ok = tt(kTemplateCommon, kItemOk), cancel = tt(kTemplateCommon, kItemCancel);
    // OK starts 12 columns left of the centre, but never before column 1; Cancel starts 2 columns
    // right of it. For width 44, OK is at column 10 and Cancel at 24.
    int left = width / 2 - 12;
    ok_ = button(left < 1 ? 1 : left, top, ok);
    cancel_ = button(width / 2 + 2, top, cancel);
  }

  enum Outcome { kOk, kCancel, kOther };
  // Runs the form once. kOther leaves the component that ended it in *which.
  Outcome run(newtComponent* which = nullptr) {
    newtExitStruct es;
    // The exit record is cleared so that no field holds leftover values after newtFormRun.
    memset(&es, 0, sizeof es);
    newtFormRun(form_, &es);
    // A hot key other than F12 or Escape (such as F9 in the About box) ends the run as kOther with
    // *which null. The key is kept for last_key().
    if (es.reason == newtExitStruct::NEWT_EXIT_HOTKEY) {
      if (es.u.key == NEWT_KEY_F12) return kOk;
      if (es.u.key == NEWT_KEY_ESCAPE) return kCancel;
      if (which != nullptr) *which = nullptr;
      last_key_ = es.u.key;
      return kOther;
    }
    // Any other exit reason counts as Cancel, so the dialog closes without storing.
    if (es.reason != newtExitStruct::NEWT_EXIT_COMPONENT) return kCancel;
    if (es.u.co == ok_) return kOk;
    if (es.u.co == cancel_) return kCancel;
    if (which != nullptr) *which = es.u.co;
    return kOther;
  }
  // Meaningful only after a run that returned kOther with a null component.
  int last_key() const { return last_key_; }

 private:
  newtComponent form_ = nullptr;
  newtComponent ok_ = nullptr;
  newtComponent cancel_ = nullptr;
  int last_key_ = 0;
};

// An error message box with the caption of text 1.
void show_error(uint32_t text) {
  std::string caption = tt(kTextError), ok = tt(kTemplateCommon, kItemOk);
  // The text is passed through a "%s" format, so a '%' in a message is shown as it is. The casts
  // satisfy newt's non-const parameters.
  newtWinMessage(const_cast<char*>(caption.c_str()), const_cast<char*>(ok.c_str()),
                 const_cast<char*>("%s"), tt(text).c_str());
}

std::string entry_value(newtComponent entry) { return from_term(newtEntryGetValue(entry)); }

bool checked(newtComponent box) { return newtCheckboxGetValue(box) == '*'; }

// A one-line list of `items` with `current` selected.
newtComponent choice(Window& w, int left, int top, int width, const std::vector<std::string>& items,
                     int current) {
  // A one-row scrolling listbox acts as a drop-down. A `current` outside the items leaves the
  // first entry selected.
  newtComponent list = newtListbox(left, top, 1, NEWT_FLAG_SCROLL);
  newtListboxSetWidth(list, width);
  for (size_t i = 0; i < items.size(); ++i)
    newtListboxAppendEntry(list, items[i].c_str(), row_key(int(i)));
  if (current >= 0 && current < int(items.size())) newtListboxSetCurrent(list, current);
  return w.add(list);
}

// Widths are counted in bytes of the converted text; longer text is returned unchanged.
std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// --- Trace settings ---

int trace_dialog() {
  TraceFields stored = trace_fields_load();
  std::vector<UpsPortEntry> ports = ups_port_list(false);
  // Outputs are 0 for none and -1 for a file, then each COM port; USB is not offered. `names` runs
  // parallel to `outputs`, so a list row indexes both.
  std::vector<int> outputs = {0, -1};
  std::vector<std::string> names = {tt(144, 4), tt(144, 5)};
  for (const UpsPortEntry& p : ports) {
    outputs.push_back(p.portNo);
    names.push_back(p.name);
  }
  const int width = 76;
  Window w(width, 17, tt(144, kItemCaption));
  w.label(1, 0, tt(144, 6));
  newtComponent output[3], folder[3];
  for (int i = 0; i < 3; ++i) {
    w.label(1, 1 + i, tt(144, 1 + i));
    // A stored output that matches no entry shows as row 0, none.
    int current = 0;
    for (size_t k = 0; k < outputs.size(); ++k)
      if (outputs[k] == stored.output[i]) current = int(k);
    output[i] = choice(w, 14, 1 + i, 8, names, current);
    folder[i] = w.entry(24, 1 + i, stored.folder[i], 50);
  }
  w.label(1, 5, tt(144, 7));
  newtComponent sw[kOrviDebugSwitches];
  for (int i = 0; i < kOrviDebugSwitches; ++i) {
    // Switches go in columns of five, 19 cells apart. Switch index 7, shown as Debug08, is in the
    // second column (col 19) on row 6 + 2 = 8.
    int col = (i / 5) * 19, row = 6 + i % 5;
    char label[16];
    snprintf(label, sizeof label, "Debug%02d", i + 1);
    w.label(1 + col, row, label);
    sw[i] = w.entry(9 + col, row, stored.switches[i], 10);
  }
  w.ok_cancel(width, 13);
  for (;;) {
    Window::Outcome out = w.run();
    if (out == Window::kCancel) return 0;
    // Other exits, such as Enter on a field, simply run the form again.
    if (out != Window::kOk) continue;
    // Starting from `stored` keeps an output as stored when its list has no current row.
    TraceFields f = stored;
    for (int i = 0; i < 3; ++i) {
      int row = row_of(newtListboxGetCurrent(output[i]));
      if (row >= 0 && row < int(outputs.size())) f.output[i] = outputs[size_t(row)];
      f.folder[i] = entry_value(folder[i]);
    }
    for (int i = 0; i < kOrviDebugSwitches; ++i) f.switches[i] = entry_value(sw[i]);
    DialogRefusal r = trace_fields_store(f, stored);
    if (r.text == 0) return 1;
    show_error(r.text);
    // The refusal's field is the switch index, so focus returns to the switch that was not a
    // number.
    newtFormSetCurrent(w.form(), sw[r.field]);
  }
}

// --- Calendar ---

std::string calendar_row_text(const CalendarYear& cal, int month, int day) {
  // Days are kept kCalendarDaysPerMonth entries per month, so the entry of any month and day has a
  // fixed offset.
  const unsigned char* bytes =
      cal.bytes + ((month - 1) * kCalendarDaysPerMonth + (day - 1)) * kCalendarEntrySize;
  CalendarDay d = calendar_day_decode(bytes);
  char head[64];
  int wd = calendar_weekday(cal.year, month, day);
  snprintf(head, sizeof head, "%04d-%02d-%02d ", cal.year, month, day);
  // The weekday name is padded to 4 bytes so the status columns line up across rows.
  std::string text = head + pad(tt(kTextFirstDayName + uint32_t(wd)), 4) + " ";
  if (d.dayMode == kCalendarDayOff) return text + tt(114, 8);
  if (d.dayMode != kCalendarDayTimes) return text + tt(114, 6);
  char times[64];
  char st[8] = "--:--", en[8] = "--:--";
  // A missing time shows as "--:--". The % 100u keeps each number at two digits, so it fits the
  // 8-byte buffer. Start 8:30 with no stop gives "08:30" and "--:--".
  if (d.noStart == 0) snprintf(st, sizeof st, "%02u:%02u", d.stHour % 100u, d.stMinute % 100u);
  if (d.noStop == 0) snprintf(en, sizeof en, "%02u:%02u", d.enHour % 100u, d.enMinute % 100u);
  snprintf(times, sizeof times, "%s %s  %s %s", tt(114, 9).c_str(), st, tt(114, 10).c_str(), en);
  return text + times;
}

// Edits one day; true when it was changed.
bool calendar_day_dialog(CalendarYear* cal, int month, int day) {
  // Points into the year's bytes, so an accepted edit changes the calendar in place. The file
  // itself is only written later, by calendar_store.
  unsigned char* bytes =
      cal->bytes + ((month - 1) * kCalendarDaysPerMonth + (day - 1)) * kCalendarEntrySize;
  CalendarDayFields f = calendar_day_fields(calendar_day_decode(bytes));
  char title[32];
  snprintf(title, sizeof title, "%04d-%02d-%02d", cal->year, month, day);
  const int width = 44;
  Window w(width, 10, title);
  newtComponent mode[3];
  mode[0] = w.add(newtRadiobutton(1, 0, tt(114, 6).c_str(), f.mode == kCalendarDayNone, nullptr));
  // Each radio button names the previous one, making the three a single group. newtRadioGetCurrent
  // on any member then returns the selected one.
  mode[1] = w.add(newtRadiobutton(1, 1, tt(114, 7).c_str(), f.mode == kCalendarDayTimes, mode[0]));
  mode[2] = w.add(newtRadiobutton(1, 2, tt(114, 8).c_str(), f.mode == kCalendarDayOff, mode[1]));
  newtComponent start = w.check(3, 4, tt(114, 9), f.start);
  newtComponent stH = w.entry(20, 4, f.stHour, 3);
  w.label(23, 4, ":");
  newtComponent stM = w.entry(24, 4, f.stMinute, 3);
  newtComponent stop = w.check(3, 5, tt(114, 10), f.stop);
  newtComponent enH = w.entry(20, 5, f.enHour, 3);
  w.label(23, 5, ":");
  newtComponent enM = w.entry(24, 5, f.enMinute, 3);
  newtComponent times[4] = {stH, stM, enH, enM};
  w.ok_cancel(width, 7);
  for (;;) {
    Window::Outcome out = w.run();
    if (out == Window::kCancel) return false;
    if (out != Window::kOk) continue;
    newtComponent current = newtRadioGetCurrent(mode[0]);
    f.mode = current == mode[1] ? kCalendarDayTimes
             : current == mode[2] ? kCalendarDayOff : kCalendarDayNone;
    f.start = checked(start);
    f.stop = checked(stop);
    f.stHour = entry_value(stH);
    f.stMinute = entry_value(stM);
    f.enHour = entry_value(enH);
    f.enMinute = entry_value(enM);
    CalendarDay d{};
    DialogRefusal r = calendar_day_take(f, &d);
    // On success the day is encoded into the year's bytes and the year marked dirty, so the
    // calendar dialog's OK or a change of year writes it.
    if (r.text == 0) {
      calendar_day_encode(&d, bytes);
      cal->dirty = true;
      return true;
    }
    show_error(r.text);
    // The refusal's field indexes the four time entries, in calendar_day_take's order.
    newtFormSetCurrent(w.form(), times[r.field]);
  }
}

// --- Event program editor ---

void event_program_dialog(const EventRow& row) {
  // Slot index from the event number, as in the settings (event 14 is slot 13).
  int slot = row.number - 1;
  EventProgram prog;
  char buf[kOrviPathSize] = {};
  load_command_reg(nullptr, slot, buf, sizeof buf);
  prog.command = buf;
  // The buffer is cleared between reads so the folder cannot pick up bytes of the longer command.
  memset(buf, 0, sizeof buf);
  load_command_path_reg(nullptr, slot, buf, sizeof buf);
  prog.folder = buf;
  prog.mode = load_command_mode(nullptr, slot);
  const int width = 72;
  Window w(width, 11, tt(117, 10) + ": " + to_term(row.name));
  w.label(1, 0, tt(117, 11));
  newtComponent command = w.entry(16, 0, prog.command, 54);
  w.label(1, 2, tt(117, 12));
  newtComponent folder = w.entry(16, 2, prog.folder, 54);
  newtComponent mode = w.check(1, 4, tt(117, 13), prog.mode != 0);
  w.label(1, 6, tt(117, 14));
  w.ok_cancel(width, 8);
  for (;;) {
    Window::Outcome out = w.run();
    if (out == Window::kCancel) return;
    if (out != Window::kOk) continue;
    prog.command = entry_value(command);
    prog.folder = entry_value(folder);
    prog.mode = checked(mode) ? 1 : 0;
    // The check may fill an empty folder with the program's folder, and that is what gets stored.
    DialogRefusal r = event_program_check(&prog);
    if (r.text == 0) {
      // Stored at once, whatever the event dialog's OK or Cancel does later.
      event_program_store(slot, prog);
      return;
    }
    show_error(r.text);
    newtFormSetCurrent(w.form(), r.field == 0 ? command : folder);
  }
}

// The event dialog's state while it runs, for the list's callback.
struct EventDialogState {
  std::vector<EventRow>* rows;
  newtComponent list;
  newtComponent box[5];  // popup, notify, exec, gp1, gp2
  newtComponent explanation;
  int shown = -1;
};

// Box index to member: 0 popup, 1 notify, 2 exec, 3 gp1, 4 gp2, the same order as
// EventDialogState::box.
int* event_flag(EventRow& row, int i) {
  int* flags[5] = {&row.popup, &row.notify, &row.exec, &row.gp1, &row.gp2};
  return flags[i];
}

// Moving to another row first copies the boxes back into the row that was shown, then loads the
// new row's switches and explanation. The boxes thus edit whichever row is current, and no change
// is lost. The same row, or no valid row, does nothing.
void event_show(EventDialogState* st) {
  int row = row_of(newtListboxGetCurrent(st->list));
  if (row == st->shown || row < 0 || row >= int(st->rows->size())) return;
  if (st->shown >= 0)
    for (int i = 0; i < 5; ++i) *event_flag((*st->rows)[size_t(st->shown)], i) = checked(st->box[i]);
  EventRow& r = (*st->rows)[size_t(row)];
  for (int i = 0; i < 5; ++i) newtCheckboxSetValue(st->box[i], *event_flag(r, i) ? '*' : ' ');
  newtTextboxSetText(st->explanation, r.explanation != 0 ? tt(r.explanation).c_str() : "");
  st->shown = row;
}

// Called by newt when the list's selection changes.
void event_list_changed(newtComponent, void* data) {
  event_show(static_cast<EventDialogState*>(data));
}

// --- The dialogs, handed to liborvicmn through the table below ---

int tui_setupups_dialog(void*, int usb_allowed) {
  // Returns ups_dialog_store's end code on OK, 0 on Cancel or without a terminal.
  Screen screen("setupups_dialog");
  if (!screen.ok()) return 0;
  profiles p{};
  load_comno_reg(nullptr, &p);
  load_upsprm_reg(nullptr, &p);
  std::vector<UpsPortEntry> ports = ups_port_list(usb_allowed != 0);
  const int width = 44;
  Window w(width, 12, tt(121, kItemCaption));
  w.label(2, 1, tt(121, 1));
  newtComponent port = newtListbox(16, 1, 5, NEWT_FLAG_SCROLL | NEWT_FLAG_BORDER);
  newtListboxSetWidth(port, 12);
  for (size_t i = 0; i < ports.size(); ++i)
    newtListboxAppendEntry(port, ports[i].name.c_str(), row_key(int(i)));
  // ups_port_row maps the stored port to its row, with 0 and 1 both selecting COM1.
  if (!ports.empty()) newtListboxSetCurrent(port, ups_port_row(ports, p.portNo));
  w.add(port);
  w.label(2, 8, tt(121, 2));
  // Any stored buzzer above 0 shows as ON (row 0).
  newtComponent buzzer = choice(w, 17, 8, 10, {tt(kTextOn), tt(kTextOff)}, p.buzzer_select > 0 ? 0 : 1);
  w.ok_cancel(width, 10);
  for (;;) {
    Window::Outcome out = w.run();
    if (out == Window::kCancel) return 0;
    if (out != Window::kOk) continue;
    int row = row_of(newtListboxGetCurrent(port));
    // With no current row the stored port is kept, so no port change is reported.
    int chosen = row >= 0 && row < int(ports.size()) ? ports[size_t(row)].portNo : p.portNo;
    bool on = row_of(newtListboxGetCurrent(buzzer)) == 0;
    return ups_dialog_store(p.portNo, p.buzzer_select, chosen, on);
  }
}

int tui_setuplog_dialog(void*, int mode) {
  Screen screen("setuplog_dialog");
  if (!screen.ok()) return 0;
  profiles p{};
  load_logprm_reg(nullptr, &p);
  load_upsprm_reg(nullptr, &p);
  LogFields f = log_fields_from(p);
  const int width = 76;
  // A non-zero mode picks caption template 118, otherwise 146. The field labels always come from
  // 118.
  Window w(width, 13, tt(mode != 0 ? 118 : 146, kItemCaption));
  // Indexed by LogField, so a refusal's field names the entry to focus.
  newtComponent field[9];
  w.label(1, 0, tt(118, 2));
  field[kLogInterval] = w.entry(32, 0, f.interval, 7);
  // Each log's name label, its amount label (item 3 for record counts, item 8 for sizes), and the
  // LogField indexes and texts of its count and file.
  const struct {
    int name, amount, countField, fileField;
    const std::string* count;
    const std::string* file;
  } logs[4] = {
      {1, 3, kLogDataCount, kLogDataFile, &f.dataCount, &f.dataFile},
      {5, 3, kLogEventCount, kLogEventFile, &f.eventCount, &f.eventFile},
      {6, 8, kLogProgramSize, kLogProgramFile, &f.programSize, &f.programFile},
      {7, 8, kLogWebSize, kLogWebFile, &f.webSize, &f.webFile},
  };
  for (int i = 0; i < 4; ++i) {
    int row = 2 + 2 * i;
    w.label(1, row, tt(118, logs[i].name));
    w.label(21, row, tt(118, logs[i].amount));
    field[logs[i].countField] = w.entry(32, row, *logs[i].count, 7);
    w.label(40, row, tt(118, 4));
    field[logs[i].fileField] = w.entry(49, row, *logs[i].file, 25);
  }
  w.ok_cancel(width, 11);
  for (;;) {
    Window::Outcome out = w.run();
    if (out == Window::kCancel) return 0;
    if (out != Window::kOk) continue;
    LogFields typed;
    // In LogField order, so entry i fills the member that log_fields_check calls field i.
    std::string* members[9] = {&typed.interval,   &typed.dataCount,   &typed.dataFile,
                               &typed.eventCount, &typed.eventFile,   &typed.programSize,
                               &typed.programFile, &typed.webSize,    &typed.webFile};
    for (int i = 0; i < 9; ++i) *members[i] = entry_value(field[i]);
    DialogRefusal r = log_fields_check(typed);
    if (r.text == 0) {
      // Stored only after every check passed; OK then returns 1.
      log_fields_store(typed);
      return 1;
    }
    show_error(r.text);
    newtFormSetCurrent(w.form(), field[r.field]);
  }
}

int tui_setupevent_dialog(void*, int parameter) {
  Screen screen("setupevent_dialog");
  if (!screen.ok()) return 0;
  // Read fresh from the settings each time the dialog opens.
  static EventSetting slots[kOrviEventSlots];
  load_eventprm_reg(nullptr, slots);
  std::vector<EventRow> rows = event_rows(slots);
  char mailProc[kOrviPathSize] = {};
  load_mailProc_reg(mailProc, sizeof mailProc);
  const int width = 76;
  Window w(width, 19, tt(117, kItemCaption));
  EventDialogState st;
  st.rows = &rows;
  w.label(1, 0, tt(117, 1));
  st.list = newtListbox(1, 1, 14, NEWT_FLAG_SCROLL | NEWT_FLAG_BORDER);
  newtListboxSetWidth(st.list, 36);
  int first = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    newtListboxAppendEntry(st.list, to_term(rows[i].name).c_str(), row_key(int(i)));
    // The row whose number equals `parameter` is shown first; otherwise the first row is.
    if (rows[i].number == parameter) first = int(i);
  }
  w.add(st.list);
  for (int i = 0; i < 5; ++i) {
    static const int kLabels[5] = {2, 3, 4, 5, 6};
    st.box[i] = w.check(40, 1 + i, tt(117, kLabels[i]), false);
  }
  // With no mail process configured, the gp1 and gp2 boxes (indexes 3 and 4) are disabled.
  if (mailProc[0] == '\0') {
    newtCheckboxSetFlags(st.box[3], NEWT_FLAG_DISABLED, NEWT_FLAGS_SET);
    newtCheckboxSetFlags(st.box[4], NEWT_FLAG_DISABLED, NEWT_FLAGS_SET);
  }
  st.explanation = w.add(newtTextbox(40, 7, 34, 6, NEWT_FLAG_WRAP));
  newtComponent program = w.button(40, 14, tt(117, 7));
  w.ok_cancel(width, 17);
  // The first row's switches are loaded into the boxes before the dialog runs, so `shown` is set
  // when OK copies them back.
  if (!rows.empty()) {
    newtListboxSetCurrent(st.list, first);
    event_show(&st);
  }
  newtComponentAddCallback(st.list, event_list_changed, &st);
  for (;;) {
    newtComponent which = nullptr;
    Window::Outcome out = w.run(&which);
    if (out == Window::kCancel) return 0;
    if (out == Window::kOk) {
      // The boxes show the row last shown; take them back before storing.
      if (st.shown >= 0)
        for (int i = 0; i < 5; ++i) *event_flag(rows[size_t(st.shown)], i) = checked(st.box[i]);
      event_rows_store(rows);
      return 1;
    }
    // The program button edits the current row's event. That editor stores on its own OK,
    // independent of this dialog.
    if (which == program) {
      int row = row_of(newtListboxGetCurrent(st.list));
      if (row >= 0 && row < int(rows.size())) event_program_dialog(rows[size_t(row)]);
    }
  }
}

int tui_setdaily_dialog(void*) {
  Screen screen("setdaily_dialog");
  if (!screen.ok()) return 0;
  profiles p{};
  load_dailyprm_reg(nullptr, &p);
  std::vector<std::string> days;
  // Day names for Sunday to Saturday, from texts 2004 to 2010; list row d means weekday d.
  for (int d = 0; d < 7; ++d) days.push_back(tt(kTextFirstDayName + uint32_t(d)));
  const int width = 64;
  Window w(width, 14, tt(115, kItemCaption));
  newtComponent enable = w.check(1, 0, tt(115, 1), p.dailyEnable != 0);
  w.label(1, 2, tt(115, 2));
  newtComponent stH = w.entry(16, 2, std::to_string(p.StHour), 3);
  w.label(19, 2, ":");
  newtComponent stM = w.entry(20, 2, std::to_string(p.StMinute), 3);
  w.label(1, 3, tt(115, 3));
  newtComponent enH = w.entry(16, 3, std::to_string(p.EnHour), 3);
  w.label(19, 3, ":");
  newtComponent enM = w.entry(20, 3, std::to_string(p.EnMinute), 3);
  newtComponent times[4] = {stH, stM, enH, enM};
  newtComponent daily = w.add(newtRadiobutton(1, 5, tt(115, 4).c_str(), p.DayOrWeek == 0, nullptr));
  newtComponent weekly =
      w.add(newtRadiobutton(1, 6, tt(115, 5).c_str(), p.DayOrWeek != 0, daily));
  w.label(30, 5, tt(115, 6));
  // % 7 keeps a stored day inside the seven list rows.
  newtComponent stDay = choice(w, 44, 5, 6, days, p.StDayOfWeek % 7);
  w.label(30, 6, tt(115, 7));
  newtComponent enDay = choice(w, 44, 6, 6, days, p.EnDayOfWeek % 7);
  w.label(1, 8, tt(115, 8));
  int32_t* off[7] = {&p.Sun, &p.Mon, &p.Tue, &p.Wed, &p.Thu, &p.Fri, &p.Sat};
  newtComponent offBox[7];
  for (int d = 0; d < 7; ++d) offBox[d] = w.check(1 + 9 * d, 9, days[size_t(d)], *off[d] != 0);
  w.ok_cancel(width, 12);
  for (;;) {
    Window::Outcome out = w.run();
    if (out == Window::kCancel) return 0;
    if (out != Window::kOk) continue;
    DailyFields f{entry_value(stH), entry_value(stM), entry_value(enH), entry_value(enM)};
    // The times are copied into `p` only when all four pass. After a refusal `p` is untouched, so
    // the next OK starts from the stored values again.
    DialogRefusal r = daily_times_take(f, &p);
    if (r.text != 0) {
      show_error(r.text);
      newtFormSetCurrent(w.form(), times[r.field]);
      continue;
    }
    p.dailyEnable = checked(enable) ? 1 : 0;
    // The group's current button is compared with `weekly`: 1 means weekly, 0 daily.
    p.DayOrWeek = newtRadioGetCurrent(daily) == weekly ? 1 : 0;
    int sd = row_of(newtListboxGetCurrent(stDay)), ed = row_of(newtListboxGetCurrent(enDay));
    if (sd >= 0) p.StDayOfWeek = uint16_t(sd);
    if (ed >= 0) p.EnDayOfWeek = uint16_t(ed);
    for (int d = 0; d < 7; ++d) *off[d] = checked(offBox[d]) ? 1 : 0;
    save_daily_reg(nullptr, &p);
    return 1;
  }
}

int tui_setcalen_dialog(void*, const char* computer) {
  Screen screen("setcalen_dialog");
  if (!screen.ok()) return 0;
  // A null computer becomes "", shown with text 12 in place of a name.
  std::string who = computer != nullptr ? computer : "";
  SystemTime now{};
  clock_local_time(&now);
  // Holds one year at a time; changing year stores the held year first.
  static CalendarYear cal;
  calendar_load(who.c_str(), now.wYear, &cal);
  int month = now.wMonth >= 1 && now.wMonth <= 12 ? now.wMonth : 1;
  const int width = 76;
  Window w(width, 18, tt(114, kItemCaption));
  w.label(1, 0, tt(114, 11) + ": " + (who.empty() ? tt(114, 12) : to_term(who)));
  // NEWT_FLAG_RETURNEXIT makes Enter on a day end the run with the list as component, which opens
  // that day's editor like the edit button.
  newtComponent list = newtListbox(1, 2, 13, NEWT_FLAG_SCROLL | NEWT_FLAG_BORDER | NEWT_FLAG_RETURNEXIT);
  newtListboxSetWidth(list, 46);
  w.add(list);
  newtComponent prevMonth = w.button(52, 2, tt(114, 1));
  newtComponent nextMonth = w.button(52, 4, tt(114, 2));
  newtComponent prevYear = w.button(52, 6, tt(114, 3));
  newtComponent nextYear = w.button(52, 8, tt(114, 4));
  newtComponent edit = w.button(52, 11, tt(114, 5));
  w.ok_cancel(width, 16);
  auto fill = [&](int select) {
    newtListboxClear(list);
    for (int d = 1; d <= calendar_month_days(cal.year, month); ++d)
      newtListboxAppendEntry(list, calendar_row_text(cal, month, d).c_str(), row_key(d - 1));
    newtListboxSetCurrent(list, select);
  };
  // Today is selected only when the month shown is the clock's month; otherwise the first day is.
  fill(month == now.wMonth && cal.year == now.wYear ? now.wDay - 1 : 0);
  for (;;) {
    newtComponent which = nullptr;
    Window::Outcome out = w.run(&which);
    if (out == Window::kCancel) return 0;
    if (out == Window::kOk) {
      calendar_store(who.c_str(), &cal);
      return 1;
    }
    int year = cal.year;
    // Month steps wrap across years: previous from January gives December of the year before.
    if (which == prevMonth && --month < 1) {
      month = 12;
      --year;
    } else if (which == nextMonth && ++month > 12) {
      month = 1;
      ++year;
    } else if (which == prevYear) {
      --year;
    } else if (which == nextYear) {
      ++year;
    }
    // A different year within 1601-9999 first stores the held year (written only if dirty), then
    // loads the new one. Outside that range the year stays, though the month has already wrapped.
    if (year != cal.year && year >= 1601 && year <= 9999) {
      calendar_store(who.c_str(), &cal);
      calendar_load(who.c_str(), year, &cal);
    }
    int day = row_of(newtListboxGetCurrent(list));
    if (day < 0) day = 0;
    if (which == edit || which == list) calendar_day_dialog(&cal, month, day + 1);
    int days = calendar_month_days(cal.year, month);
    // The selected day index carries over, cut to the new month's length. Day 31 moved to February
    // 2028 becomes index 28, the 29th.
    fill(day < days ? day : days - 1);
    if (which == edit || which == list) newtFormSetCurrent(w.form(), list);
  }
}

int tui_AboutDialogBox(void*, int edition) {
  Screen screen("AboutDialogBox");
  if (!screen.ok()) return 0;
  bool trace = false;
  {
    const int width = 50;
    Window w(width, 7, tt(106, kItemCaption));
    // F9 ends the run as a hot key that run() reports as kOther with a null component.
    newtFormAddHotKey(w.form(), NEWT_KEY_F9);
    w.label(2, 1, to_term(about_title_line()));
    // The low byte of `edition` equal to '1' selects item 2, any other value item 1.
    w.label(2, 2, tt(106, (edition & 0xFF) == '1' ? 2 : 1));
    newtComponent ok = w.button(width / 2 - 4, 4, tt(kTemplateCommon, kItemOk));
    for (;;) {
      newtComponent which = nullptr;
      Window::Outcome out = w.run(&which);
      if (out == Window::kOther && which == nullptr && w.last_key() == NEWT_KEY_F9) {
        trace = true;
        break;
      }
      // OK, Escape, F12 and any other exit reason close the box; any other component exit runs it
      // again.
      if (out != Window::kOther || which == ok) break;
    }
  }
  // The About window has been popped by now, so the trace dialog opens its own window on the same
  // screen, and its result becomes the return value.
  return trace ? trace_dialog() : 1;
}

int tui_AboutUPSDialogBox(void*, const OrviUpsIdentity* ups) {
  Screen screen("AboutUPSDialogBox");
  if (!screen.ok()) return 0;
  OrviUpsIdentity none{};
  // A null identity shows as an all-zero record, so every line is empty.
  if (ups == nullptr) ups = &none;
  // The record's fields may lack their terminator; copy them into terminated strings.
  std::string model(ups->modelName, strnlen(ups->modelName, sizeof ups->modelName));
  std::string serial(ups->serial, strnlen(ups->serial, sizeof ups->serial));
  std::string version(ups->version, strnlen(ups->version, sizeof ups->version));
  std::string text = to_term(about_ups_text(model.c_str(), serial.c_str(), version.c_str()));
  std::string caption = tt(145, kItemCaption), ok = tt(kTemplateCommon, kItemOk);
  // Shown through "%s" so '%' in the UPS strings is not taken as a format; the box stays until OK.
  newtWinMessage(const_cast<char*>(caption.c_str()), const_cast<char*>(ok.c_str()),
                 const_cast<char*>("%s"), text.c_str());
  return 1;
}

}  // namespace

const OrviDialogTable* orvicmn_tui_dialogs(void) {
  // The initializers fill OrviDialogTable in member order, so they must follow its declaration.
  // The table is static, so the pointer stays valid for the loader after this function returns.
  static const OrviDialogTable table = {
      tui_setupups_dialog, tui_setuplog_dialog, tui_setupevent_dialog, tui_setdaily_dialog,
      tui_setcalen_dialog, tui_AboutDialogBox,  tui_AboutUPSDialogBox,
  };
  return &table;
}
