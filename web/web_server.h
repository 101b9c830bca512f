// The request side of OrviProHttp: what each request gets, from the verb check through the access
// gate to a rendered page, a static file or an error page.
//
// Requests are answered one after another on the server thread; web_handle_request keeps the
// per-request state the templates read and frees it when the request ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/http_server.h"
#include "web/template_engine.h"

// Pages of the page table.
int web_page_number(const std::string& path);

// The content type of a file name and whether serving it is logged; "text/html" and false when
// no suffix matches.
const char* web_content_type(const std::string& name, bool* logged);

// The document root (a folder; pages and files are looked up in it).
void web_set_docroot(const std::string& docroot);
const std::string& web_docroot();

// Names of this machine that a request's Host may give besides localhost and its addresses: the
// configured names; the machine's host name is read and added here. Callable from any thread.
void web_set_host_names(const std::vector<std::string>& names);

// Where web-log lines go (CP932 text without the time prefix). Default: nowhere.
void web_set_log(std::function<void(const std::string& line)> sink);

// The engine the pages are rendered with (its state lives across pages).
TemplateEngine& web_engine();

// False for the requests whose answer never waits (for the service, or a pause of a form): GETs of
// Monitor, of its two inspection fragments and of static files, and the verbs that get 405. The
// HTTP layer answers those on its own thread when nothing else is being answered.
bool web_request_may_wait(const HttpRequestFacts& request);

// Answers one request. Called for one request at a time.
void web_handle_request(const HttpRequestFacts& request, HttpResponse* response);

// Formats `seconds` since 1970 as an HTTP date in GMT ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string web_http_date(int64_t seconds);
