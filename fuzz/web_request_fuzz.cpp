// The request side of the web server: verb, path, query, Authorization, Host, Origin and Referer
// headers, body, client address and the owner of a loopback client's socket of arbitrary bytes,
// through the Host and Origin checks, the access gate, the entry lists, the query conversion and
// the page, template and file lookup, with a status snapshot of arbitrary bytes behind the keys.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/http_server.h"
#include "fuzz/fuzz_root.h"
#include "platform/test_root.h"
#include "web/form_handlers.h"
#include "web/access_gate.h"
#include "web/service_client.h"
#include "web/web_server.h"
#include "web/web_text.h"

namespace {

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  // Posts now reach the form handlers: their saves go to a root of the run's own, their control
  // requests nowhere, and they do not pause.
  fuzz_make_root();
  form_set_pause_ms(0);
  form_set_control([](uint16_t, uint32_t, uint32_t, uint32_t) { return int32_t(-2); });
  char tmpl[] = "/tmp/orvi-web-request-fuzz-XXXXXX";
  std::string d = mkdtemp(tmpl);
  write_file(d + "/Monitor.hqmx",
             "$$SsStatusStr$$ $$SsStatusIcon$$ $$CtInVolt$$ $$CtBattTemp$$ $$CtLastEvent$$\n"
             "$$UpUpsType$$ $$UpUpsSilial$$ $$SsService$$ $$SsDownWatch$$ $$CtPowerPU:1:a:b$$\n");
  write_file(d + "/common/style/common.css", "body{}");
  web_set_docroot(d);
}

// Takes the next field, ended by a NUL byte (or the end of the input).
std::string field(const uint8_t*& p, const uint8_t* end) {
  const uint8_t* z = static_cast<const uint8_t*>(memchr(p, 0, size_t(end - p)));
  if (!z) z = end;
  std::string s(reinterpret_cast<const char*>(p), size_t(z - p));
  p = z < end ? z + 1 : end;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 8) return 0;
  const uint8_t* p = data + 8;
  const uint8_t* end = data + size;
  WebSetting web{};
  web.HTTP_SelfPass = data[0] & 1;
  web.HTTP_OtherAllow = (data[0] >> 1) & 1;
  web.HTTP_SelfTimeout = data[1] & 3;
  web.HTTP_OtherTimeout = data[2] & 3;
  strcpy(web.userName, "admin");
  strcpy(web.password, (data[0] & 4) ? "" : "secret");
  web.access[0].ipAddress = (data[0] & 8) ? 0x0200007F : 0;
  web.access[0].viewOnly = (data[0] >> 4) & 1;
  access_table_init(web);

  HttpRequestFacts req;
  static const char* const kVerbs[] = {"GET", "POST", "PUT", "HEAD"};
  req.verb = kVerbs[data[3] & 3];
  req.remote_ip = (data[4] & 1) ? 0x0100007F : (0x7F | uint32_t(data[5]) << 24);
  req.path = "/" + field(p, end);
  req.query = field(p, end);
  req.authorization = field(p, end);
  req.body = field(p, end);
  req.has_body = !req.body.empty();
  req.body_failed = (data[6] & 1) != 0;
  std::string snap = field(p, end);
  // The Host and Origin checks: a valid Host unless the input gives one (or asks for none).
  req.local_ip = 0x0100007F;
  req.local_port = 38900;
  req.host = field(p, end);
  if (req.host.empty() && (data[6] & 2) == 0) req.host = "127.0.0.1:38900";
  req.origin = field(p, end);
  req.referer = field(p, end);
  req.peer_uid = (data[4] & 2) ? 0 : (data[4] & 4) ? -1 : 65534;
  uint8_t reply[kSnapshotSize] = {};
  memcpy(reply, snap.data(), snap.size() < sizeof reply ? snap.size() : sizeof reply);
  status_take_reply(snap.size() >= kSnapshotSize ? int(kSnapshotSize) : int(data[7] % 4) - 3, reply,
                    StatusHooks());

  HttpResponse resp;
  web_handle_request(req, &resp);
  if (resp.fd >= 0) close(resp.fd);

  // The text helpers on the same bytes.
  std::string raw(reinterpret_cast<const char*>(data), size);
  web_split_entries(web_utf8_to_cp932(web_url_decode_query(raw)));
  std::string decoded;
  web_base64_decode(raw, &decoded);
  return 0;
}
