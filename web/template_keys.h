// Template key values: GetKeyString gives a tag its number and its text. A key's first two letters
// choose its family; this file has the families a status page needs: "Ss" (status and the
// request's session), "Ct" (current measurements and the last events) and "Up" (product and UPS
// identity). The settings families come with the settings pages.
//
// Values come from the status thread's copy of the last snapshot and from the request being
// answered (WebRequestState). Texts are CP932 and HTML-escaped except for the message keys.
// Called on the server thread only.
#pragma once

#include <cstdint>
#include <string>

#include "web/template_engine.h"

// The facts of the request being answered that keys show.
struct WebRequestState {
  int gate = 0;               // the gate result published for the templates
  bool local = false;         // a loopback client
  bool view_only = false;     // the view-only flag in force
  bool access_free = false;   // loopback without password
  int page = 0;               // the page number of the path (0: none)
};

// The request state keys read (owned by the server thread).
WebRequestState& web_request_state();

// Starts the numbering of SsSn for a named page.
void keys_page_start();

// The indices of a key text: "Name[i]" or "Name[i][j]"; i is a decimal number or "SsIx" (the
// engine's loop index), j a decimal number. Returns how many indices there are (0, 1 or 2), or -1
// when the brackets are malformed.
int template_key_index(const TemplateEngine& engine, const std::string& key, int* first,
                       int* second);

// Waits until the status thread has taken a fresh snapshot (the poll counter moves), sleeping
// 100 ms between looks; returns at once while polls fail (counter negative) and after at most
// `deadline_ms` in any case.
void keys_wait_fresh_snapshot(int deadline_ms = 3000);

// Fills `text` and `number` for `key`; false when the key is unknown. `engine` gives SsIx.
bool GetKeyString(TemplateEngine& engine, const std::string& key, std::string* text,
                  int32_t* number);
