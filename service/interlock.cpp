// The network interlock: one short-lived thread per contacted peer, the frame exchange, and the
// bounded wait of the caller.
#include "service/interlock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/tcp_client.h"
#include "service/interlock_frame.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"

namespace {

// LinkSend waits at most this long in total for all started peers, checking every kWaitStepMs.
constexpr int kWaitAllMs = 5000;
constexpr int kWaitStepMs = 100;
// Pause between starting successive peers; there is none before the first.
constexpr int kPeerGapMs = 150;
// Connect limit used when a mode's low bit is set; otherwise the exchange's own timeout applies.
constexpr int kConnectLimitMs = 1000;
// A shutdown exchange may last up to 21 s, longer than the caller's 5 s wait, which is why each
// peer thread has its own PeerJob copy.
constexpr int kShutdownTimeoutS = 21;
constexpr int kMessageTimeoutS = 3;

// Frame kinds, the high four bits of a mode; the low bit asks for the message keystream and the
// connect with a limit.
constexpr int kModeChallenge = 0x10;
constexpr int kModeResponse = 0x20;

std::mutex g_settings_lock;
// Port 38998 applies until interlock_load or interlock_set_settings replaces the settings.
InterlockSetting g_settings = [] {
  InterlockSetting s{};
  s.portNum = 38998;
  return s;
}();

// Added to tick count × 100 so that jobs started within the same tick get different time ids.
std::atomic<uint32_t> g_time_counter{0};
// Counts live peer threads. It is raised before a thread is created, so interlock_wait_idle cannot
// see zero while a thread is being started.
std::atomic<int> g_running{0};

// Everything one peer's thread needs, its own copy: the thread may outlive its caller's wait.
struct PeerJob {
  int index = 0;
  int command = 0;
  int32_t data = 0;
  uint32_t time_id = 0;
  int number = 0;
  std::string text;
  std::string address;
  int port = 0;
  uint32_t passwd = 0;
  bool challenge = false;
};

// What the caller sees of a peer's thread: whether it ended, and its exit code.
struct PeerState {
  std::atomic<bool> done{false};
  std::atomic<int> code{0};
};

// Keeps the low 16 bits: 38998 stays 38998, and 0x10050 becomes 0x50.
int port_of(const InterlockSetting& s) { return int(uint32_t(s.portNum) & 0xffff); }

// The computer name without the leading backslashes the store's calls want.
const char* host_name() {
  // Returns a pointer into computer_name itself, e.g. "\\\\testhost" gives "testhost".
  const char* p = computer_name;
  while (*p == '\\') ++p;
  return p;
}

// Each call seeds a new generator from the tick count, so two draws within one tick give the same
// seed.
uint32_t draw_seed() { return LkMersenne(clock_tick_count()).next32(); }

// Returns a connected descriptor (zero or more) or a negative kLk error. The low bit of mode picks
// the fixed kConnectLimitMs over plain_limit_ms.
int connect_peer(const std::string& address, int port, int mode, int plain_limit_ms) {
  int limit = (mode & 1) != 0 ? kConnectLimitMs : plain_limit_ms;
  int fd = -1;
  int rc = tcp_connect_address(address, port, limit, &fd);
  if (rc == kTcpNoSocket) {
    trace("socket\n");
    return kLkNoSocket;
  }
  if (rc != kTcpOk) {
    trace("connect\n");
    return kLkNoConnect;
  }
  return fd;
}

// One frame to the peer and its reply. Returns the reply's Flag or a negative error; the reply's
// time id (the challenge, in the reply to a challenge request) goes to *reply_time_id.
int Commu2LK(const PeerJob& job, int mode, uint32_t passwd, uint32_t* reply_time_id) {
  trace("CommuLK IP = %s, timeID=%d, password=%08X\n", job.address.c_str(), int(job.time_id), passwd);
  // The modes used here are 0, 1, 0x10, 0x11, 0x20 and 0x21, so in practice the low bit alone
  // decides: 3 s for a message, 21 s for a shutdown.
  bool message = (mode & 0x0f) != 0;
  int timeout = message ? kMessageTimeoutS : kShutdownTimeoutS;
  int fd = connect_peer(job.address, job.port, mode, timeout * 1000);
  if (fd < 0) return fd;

  LkFrameFields f;
  f.host = host_name();
  f.time_id = job.time_id;
  uint8_t value[4];
  // A text longer than the frame holds is cut, and still ends in its zero.
  std::string body(job.text, 0, std::min(job.text.size(), kLkMaxData - 1));
  if (message) {
    f.data = reinterpret_cast<const uint8_t*>(body.c_str());
    // The length includes the terminating zero: "abc" sends 4 bytes.
    f.data_len = body.size() + 1;
  } else {
    lk_put32(value, uint32_t(job.data));
    f.data = value;
    f.data_len = sizeof value;
  }
  // A plain exchange has cmd0 0. A challenge request sends the challenge command with cmd1,
  // password and number zeroed. A response sends the challenge command with the real cmd1, the
  // response code and the number.
  int kind = mode & 0xf0;
  f.cmd0 = kind == 0 ? 0x00 : kLkCmdChallenge;
  f.cmd1 = kind == kModeChallenge ? 0 : uint8_t(job.command & 0xff);
  f.passwd = kind == kModeChallenge ? 0 : passwd;
  f.number = kind == kModeChallenge ? 0 : uint8_t(job.number);
  trace("Commu2LK[%d] hostname [%s], timeout=%d\n", job.index, f.host, timeout);
  trace("Commu2LK[%d] DataLen=%d\n", job.index, int(f.data_len));
  if (mode != 0) trace("Commu2LK DataBody=%s\n", message ? body.c_str() : "");
  trace("Commu2LK mode=%02X, cmd[0]=%02X, cmd[1]=%02X\n", mode, f.cmd0, f.cmd1);

  uint32_t seed = draw_seed();
  // The seed's marker bit tells the peer which keystream the frame uses: clear for a shutdown, set
  // for a message.
  f.seed = (mode & 0x0f) == 0 ? (seed & ~kLkSeedMtBit) : (seed | kLkSeedMtBit);
  uint8_t buf[kLkRequestSize];
  size_t total = lk_build_frame(f, buf);
  trace("Commu2LK Total Len=%d\n", int(total));

  int got = SendRecvMessage(fd, buf, total, timeout);
  trace("Commu2LK SendRecvMessage(%d) = %d\n", int(total), got);
  trace("Commu2LK NoDec Flag=%08X\n", got >= int(kLkReplyCopy) ? lk_get32(buf + kLkOffData) : 0u);
  if (got < 0) {
    tcp_close(fd);
    return got;
  }
  trace("Header = %08X\n", got >= int(kLkOffTimeId) ? lk_get32(buf + kLkOffSeed) : 0u);
  LkFrameView reply;
  int rc = lk_reply_flag(buf, size_t(got), &reply);
  size_t decoded = got >= int(kLkHeaderSize) ? kLkHeaderSize - kLkScrambleFrom + reply.data_present : 0;
  if ((reply.seed & kLkSeedMtBit) != 0) {
    trace("DecodeMT() len = %d\n", int(decoded));
  } else {
    trace("DecodeLC() len = %d\n", int(decoded));
  }
  // The connection is closed on every path after connecting: on a read error above, otherwise
  // here.
  tcp_close(fd);
  if (rc != 0) {
    // Too short for a Flag, or not an interlock frame at all: no usable reply.
    trace("Commu2LK reply of %d bytes is not a frame\n", got);
    return kLkNoReply;
  }
  trace("SendRecvMessage() pOrviCmdxxRet->DataLen = %d\n", int(reply.data_len));
  trace("SendRecvMessage() pOrviCmdxxRet->Flag = %d\n", reply.flag);
  // The reply's time id is written only when the reply is a valid frame.
  if (reply_time_id != nullptr) *reply_time_id = reply.time_id;
  return reply.flag;
}

// One peer's exchange; the result is the peer's Flag or a negative error.
int CommuLKthread(const PeerJob& job) {
  trace("CommuLKthread ID=%d, timeID=%d, Num=%d, Cmd=%03X, Data=%d, pMsg=[%s]\n", job.index,
        int(job.time_id), job.number, job.command, job.data, job.text.c_str());
  trace("CommuLKthread Pass = %0X\n", job.passwd);
  // A command whose high byte is 1, e.g. 0x105, is a message (mode 1); anything else is a shutdown
  // (mode 0).
  int mode = (job.command >> 8) == 1 ? 1 : 0;
  if (!job.challenge) return Commu2LK(job, mode, job.passwd, nullptr);
  uint32_t challenge = 0;
  int rc = Commu2LK(job, mode | kModeChallenge, 0, &challenge);
  trace("CommuLKthread ID=%d, ChallenseCode=%08X, flag=%d\n", job.index, challenge, rc);
  // Only a negative result stops the exchange; a challenge reply with a positive Flag still goes
  // on to the response.
  if (rc < 0) return rc;
  uint32_t response = MakeResponceCode(challenge, job.passwd);
  trace("CommuLKthread ID=%d, ResponceCode=%08X\n", job.index, response);
  return Commu2LK(job, mode | kModeResponse, response, nullptr);
}

// The thread is detached, and PeerState is shared, so the caller may stop waiting while the thread
// still writes its result safely. The counter is lowered again if the thread cannot be created.
bool start_peer(std::shared_ptr<const PeerJob> job, std::shared_ptr<PeerState> state) {
  g_running.fetch_add(1);
  try {
    std::thread([job, state] {
      // The code is stored before done, so a reader that sees done also sees the code.
      state->code.store(CommuLKthread(*job));
      state->done.store(true);
      g_running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    g_running.fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace

void interlock_load() {
  InterlockSetting s{};
  load_socketfiles_reg(&s);
  interlock_set_settings(s);
}

void interlock_set_settings(const InterlockSetting& settings) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  g_settings = settings;
  // Each address is forced to end in a zero within its array, so later copies to std::string stop
  // inside it.
  for (auto& ip : g_settings.ipAddress) ip[sizeof ip - 1] = '\0';
}

InterlockSetting interlock_settings() {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  return g_settings;
}

uint32_t MakeResponceCode(uint32_t challenge, uint32_t passwd) {
  uint32_t response = lk_response_code(challenge, passwd);
  trace("MakeResponceCode Passwd=%05X, ChallengeCode=%08X, ResponseCode=%08X\n", passwd, challenge,
        response);
  return response;
}

int ConnectSocket(const char* address, int mode) {
  InterlockSetting s = interlock_settings();
  // A null address becomes an empty one, and the plain limit is the 21 s shutdown timeout.
  return connect_peer(address != nullptr ? address : "", port_of(s), mode,
                      kShutdownTimeoutS * 1000);
}

int SendRecvMessage(int fd, uint8_t* frame, size_t length, int timeout_s) {
  // A timeout of zero or less falls back to 3 s.
  int limit_ms = (timeout_s > 0 ? timeout_s : kMessageTimeoutS) * 1000;
  tcp_set_timeouts(fd, limit_ms);
  trace("SendRecvMessage write start %d\n", int(length));
  if (tcp_send_all(fd, frame, length) != 0) return kLkNotSent;
  trace("SendRecvMessage read start\n");
  // The reply goes over the request; what does not arrive reads as zero, never as our own bytes.
  memset(frame, 0, kLkReplyMax);
  // A reply may come in pieces: read until its header and Flag are there, the peer closes, or the
  // time limit (for the whole reply) has passed.
  size_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (got < kLkReplyCopy) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // Each read gets only the time still left, e.g. 1800 ms if the first read of a 3000 ms limit
    // took 1200 ms.
    tcp_set_timeouts(fd, int(left));
    size_t n = 0;
    // A close or an error ends the reading; whatever has arrived is still returned.
    if (tcp_recv_some(fd, frame + got, kLkReplyMax - got, &n) != 0) break;
    got += n;
  }
  trace("SendRecvMessage read end %d\n", int(got));
  // A short reply is returned with its byte count; Commu2LK decides whether it holds a frame.
  return got == 0 ? kLkNoReply : int(got);
}

int LinkSend(int index, int command, int32_t data, int number, const char* text) {
  // Index -1 means every peer; otherwise only the one given.
  if (index < -1 || index >= kOrviInterlockPeers) return kLkBadIndex;
  InterlockSetting s = interlock_settings();
  int first = index < 0 ? 0 : index;
  int last = index < 0 ? kOrviInterlockPeers - 1 : index;
  trace("LinkSend Start=%d, End=%d\n", first, last);
  bool message = (command >> 8) == 1;
  const char* label = command == kLkShutdownCommand ? "Shutdown" : "Message";

  struct Started {
    int index;
    std::shared_ptr<PeerState> state;
    bool open;
  };
  std::vector<Started> started;
  for (int i = first; i <= last; ++i) {
    // A zero password marks an unconfigured peer. For all peers the message or shutdown flag must
    // also be set, while a single index ignores those flags.
    if (s.passwdCrc[i] == 0) continue;
    if (index < 0 && (message ? s.message[i] : s.shutDown[i]) == 0) continue;
    if (!started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(kPeerGapMs));
    auto job = std::make_shared<PeerJob>();
    job->index = i;
    job->command = command;
    job->data = data;
    job->time_id = clock_tick_count() * 100u + g_time_counter.fetch_add(1);
    job->number = number;
    job->text = text != nullptr ? text : "";
    job->address = s.ipAddress[i];
    job->port = port_of(s);
    job->passwd = s.passwdCrc[i];
    job->challenge = s.crAuth[i] != 0;
    auto state = std::make_shared<PeerState>();
    // A peer whose thread cannot be started is skipped; the others still go ahead.
    if (!start_peer(job, state)) {
      trace("LinkSend: no thread for peer %d\n", i);
      continue;
    }
    started.push_back({i, state, true});
  }
  if (started.empty()) return kLkNoPeer;

  // The result is the code of the last peer found done in polling order, not the worst code. If
  // peers 0 and 2 finish in the same pass, peer 2's code is kept.
  int result = kLkNoPeer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitAllMs);
  for (;;) {
    size_t open = 0;
    for (Started& p : started) {
      if (!p.open) continue;
      if (p.state->done.load()) {
        p.open = false;
        result = p.state->code.load();
        orvilog("Send Orvisafe-LK [%s] : Number=%d, Endcode=%d\n", label, p.index, result);
        trace("Send Orvisafe-LK [%s] : Number=%d, Endcode=%d\n", label, p.index, result);
      } else {
        ++open;
      }
    }
    if (open == 0) return result;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  for (const Started& p : started) {
    if (!p.open) continue;
    orvilog("Send Orvisafe-LK [%s] : Number=%d, Timeout\n", label, p.index);
    trace("Send Orvisafe-LK [%s] : Number=%d, Timeout\n", label, p.index);
  }
  // Peers still running go on detached after this, and lower g_running when they end.
  return kLkBusy;
}

int OrviLinkShutdown(int index) {
  trace("Call OrviLinkShutdown = %d\n", index);
  int rc = LinkSend(index, kLkShutdownCommand, 0, 0, "");
  trace("Ret OrviLinkShutdown = %d\n", rc);
  return rc;
}

int OrviLinkMessage(int number, const char* text) {
  trace("Call OrviLinkMessage = %d[%s]\n", number, text != nullptr ? text : "");
  int rc = LinkSend(-1, kLkMessageCommand, 0, number, text);
  trace("Ret OrviLinkMessage = %d\n", rc);
  return rc;
}

// Returns whether any peer is configured for shutdown, whatever the sending returned.
bool interlock_notify_peers() {
  OrviLinkShutdown(-1);
  InterlockSetting s = interlock_settings();
  for (int i = 0; i < kOrviInterlockPeers; ++i) {
    if (s.passwdCrc[i] != 0 && s.shutDown[i] != 0) return true;
  }
  return false;
}

void interlock_peer_message(int ecode, const char* message) { OrviLinkMessage(ecode, message); }

int interlock_threads_running() { return g_running.load(); }

// Polls every 20 ms. With a limit of 0 it returns true only if no peer thread is running.
bool interlock_wait_idle(int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (g_running.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
