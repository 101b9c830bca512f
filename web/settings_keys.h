// Template key values of the settings pages: the families only settings pages show ("St"
// shutdown, "Rs" weekly timetable, "Sc" calendar, "As" automatic stop, "In" interlock, "Us" UPS
// port and buzzer, "Ev" events, "Ml" mail, the settings keys of "Lg", "Lm" log mail, "Pt" post
// result), the one-shot message keys the forms set (SsMessage, SsLogOffExec) and CtChange.
//
// Values come from the working copies of form_handlers.h. Every text is HTML-escaped except the
// messages that carry HTML, and those are built only from our own texts and escaped user text, so
// a text saved through one form can never put markup on another page. Called on the server thread.
#pragma once

#include <cstdint>
#include <string>

#include "web/template_engine.h"

// Fills `text` and `number` for `key` when it is one of these keys and returns true; false (with
// nothing promised about the outputs) for any other key. Indices outside a key's table: false.
bool settings_key_string(TemplateEngine& engine, const std::string& key, std::string* text,
                         int32_t* number);
