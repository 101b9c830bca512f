// The server selection dialog on the terminal, drawn with newt. The lists and the selection block
// are made in server_select.cpp; this file only shows them and collects keys. It is the library
// liborvintw_tui.so, which liborvintw loads when the dialog first opens (server_dialog.cpp).
#include <langinfo.h>
#include <newt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "netlib/orvintw.h"
#include "netlib/server_dialog.h"
#include "netlib/server_select.h"
#include "platform/text.h"
#include "resources/orviloc.h"

namespace {

// Captions of the dialog in orviloc: template 130, item n; OK and Cancel are shared.
constexpr uint32_t kText = 10000 + 100 * 130;
// OK is item 1 of the shared template 100, so 10000 + 100 * 100 + 1 = 20001; Cancel, the help line
// and the no-terminal message follow as 20002, 20003 and 20004.
constexpr uint32_t kTextOk = 10000 + 100 * 100 + 1;
constexpr uint32_t kTextCancel = kTextOk + 1;
constexpr uint32_t kTextHelp = kTextOk + 2;
constexpr uint32_t kTextNoTerminal = kTextOk + 3;

// The terminal's character set as nl_langinfo reports it for the current locale, with
// ANSI_X3.4-1968 taken when it gives none or an empty name, so text_convert always gets a target
// set.
const char* codeset() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && *cs != '\0' ? cs : "ANSI_X3.4-1968";
}

// Captions and computer names are kept in CP932 and converted to the terminal's set only for
// display.
std::string to_term(const std::string& cp932) {
  std::string out;
  text_convert(cp932, "CP932", codeset(), &out);
  return out;
}

// A caption by id; a length from load_orvi_string that is zero or negative gives an empty string,
// so buf is read only as far as n says.
std::string tt(uint32_t id) {
  char buf[512];
  int n = load_orvi_string(id, buf, sizeof buf);
  return to_term(std::string(buf, n > 0 ? size_t(n) : 0));
}

// This computer's name from the kernel's hostname file, empty when it cannot be read; server_offer
// uses it to leave this computer out of the offer.
std::string own_name() {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name;
  std::getline(in, name);
  return name;
}

// Listbox keys are row + 1, so row 0 is key 1 and never a null key; row_of undoes this and maps a
// null key to -1.
void* key_of(int row) { return reinterpret_cast<void*>(intptr_t(row) + 1); }
int row_of(void* key) { return key == nullptr ? -1 : int(reinterpret_cast<intptr_t>(key) - 1); }

// Refills a listbox and puts the cursor on `select`, clamped to the last row: after removing row 2
// of 3 names, `select` is 2, the size is 2, and the cursor lands on row 1.
void fill(newtComponent list, const std::vector<std::string>& names, int select) {
  newtListboxClear(list);
  for (size_t i = 0; i < names.size(); ++i)
    newtListboxAppendEntry(list, to_term(names[i]).c_str(), key_of(int(i)));
  if (!names.empty()) newtListboxSetCurrent(list, select < int(names.size()) ? select : int(names.size()) - 1);
}

}  // namespace

// Returns a new selection block on OK, or null on Cancel, Escape, a form error, or when stdin or
// stdout is not a terminal or newtInit fails.
void* orvintw_tui_select_servers(void*, const void* chosen_before) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0 || newtInit() != 0) {
    fprintf(stderr, "orvintw: SelectShutServerDialog: %s\n", tt(kTextNoTerminal).c_str());
    return nullptr;
  }
  newtCls();
  newtPushHelpLine(tt(kTextHelp).c_str());
  // The offer leaves out this computer; the chosen list starts from the caller's earlier block,
  // which may be null.
  std::vector<std::string> offer = server_offer(own_name());
  std::vector<std::string> chosen = server_block_names(static_cast<const char*>(chosen_before));
  char* result = nullptr;
  {
    const int width = 70;
    newtCenteredWindow(width, 17, tt(kText).c_str());
    newtComponent form = newtForm(nullptr, nullptr, 0);
    newtFormAddHotKey(form, NEWT_KEY_ESCAPE);
    newtFormAddHotKey(form, NEWT_KEY_F12);
    newtFormAddComponent(form, newtLabel(1, 0, tt(kText + 1).c_str()));
    newtComponent hosts = newtListbox(1, 1, 12, NEWT_FLAG_SCROLL | NEWT_FLAG_BORDER);
    newtListboxSetWidth(hosts, 22);
    fill(hosts, offer, 0);
    newtFormAddComponent(form, hosts);
    newtFormAddComponent(form, newtLabel(25, 1, tt(kText + 2).c_str()));
    std::string first = offer.empty() ? "" : to_term(offer[0]);
    // The name box starts with the first offered name, or empty when nothing is offered.
    newtComponent name = newtEntry(25, 2, first.c_str(), 16, nullptr, NEWT_FLAG_SCROLL);
    newtFormAddComponent(form, name);
    newtComponent add = newtCompactButton(25, 4, tt(kText + 3).c_str());
    newtComponent remove = newtCompactButton(25, 6, tt(kText + 4).c_str());
    newtFormAddComponents(form, add, remove, nullptr);
    newtFormAddComponent(form, newtLabel(44, 0, tt(kText + 5).c_str()));
    // NEWT_FLAG_RETURNEXIT makes Enter on the chosen list end newtFormRun with this list as the
    // component, which the loop handles like Remove.
    newtComponent list = newtListbox(44, 1, 12, NEWT_FLAG_SCROLL | NEWT_FLAG_BORDER | NEWT_FLAG_RETURNEXIT);
    newtListboxSetWidth(list, 22);
    fill(list, chosen, 0);
    newtFormAddComponent(form, list);
    newtComponent ok = newtCompactButton(width / 2 - 12, 15, tt(kTextOk).c_str());
    newtComponent cancel = newtCompactButton(width / 2 + 2, 15, tt(kTextCancel).c_str());
    newtFormAddComponents(form, ok, cancel, nullptr);
    std::string shown_host;
    // Each newtFormRun ends on a hot key, a button or Enter on the chosen list; the loop acts on
    // that and runs the form again until OK or Cancel.
    for (;;) {
      // Choosing a computer puts its name into the name box.
      int h = row_of(newtListboxGetCurrent(hosts));
      newtExitStruct es{};
      newtFormRun(form, &es);
      // The name box is overwritten only when the host cursor moved during this run, so a typed
      // name survives a run that left the cursor where it was.
      int h2 = row_of(newtListboxGetCurrent(hosts));
      if (h2 != h && h2 >= 0 && h2 < int(offer.size()))
        newtEntrySet(name, to_term(offer[size_t(h2)]).c_str(), 1);
      // F12 and the OK button finish with the chosen list; Escape, Cancel and a form error finish
      // with null.
      bool done_ok = (es.reason == newtExitStruct::NEWT_EXIT_HOTKEY && es.u.key == NEWT_KEY_F12) ||
                     (es.reason == newtExitStruct::NEWT_EXIT_COMPONENT && es.u.co == ok);
      bool done_cancel =
          (es.reason == newtExitStruct::NEWT_EXIT_HOTKEY && es.u.key == NEWT_KEY_ESCAPE) ||
          (es.reason == newtExitStruct::NEWT_EXIT_COMPONENT && es.u.co == cancel) ||
          es.reason == newtExitStruct::NEWT_EXIT_ERROR;
      if (done_ok) {
        result = server_block_make(chosen);
        break;
      }
      if (done_cancel) break;
      // Exits that are not a component go straight back to the form.
      if (es.reason != newtExitStruct::NEWT_EXIT_COMPONENT) continue;
      if (es.u.co == add) {
        std::string typed;
        // The typed name goes back to CP932 before it is checked and stored, so `chosen` stays in
        // the same code as the caller's block.
        text_convert(newtEntryGetValue(name), codeset(), "CP932", &typed);
        if (server_add(&chosen, typed)) fill(list, chosen, int(chosen.size()) - 1);
      } else if (es.u.co == remove || es.u.co == list) {
        int row = row_of(newtListboxGetCurrent(list));
        // On an empty chosen list `row` is -1, which server_remove refuses, so nothing is
        // refilled.
        if (server_remove(&chosen, row)) fill(list, chosen, row);
      }
    }
    // The form is destroyed, the window popped and newt ended before the block is returned, on OK
    // and Cancel alike.
    newtFormDestroy(form);
    newtPopWindow();
  }
  newtFinished();
  return result;
}
