// Event dispatch: push_warning, the notify area, notify_thread and the ways an event reaches people.
#include "service/event_dispatch.h"

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "netlib/orvintw.h"
#include "platform/eventlog.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sessions.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/wakeup.h"
#include "resources/orviloc.h"
#include "service/binary_log.h"
#include "service/program_log.h"
#include "service/trace.h"

namespace {

constexpr uint32_t kCompactAt = 1024;
constexpr int kSendListCapacity = 5000;
constexpr uint32_t kSendListRefreshMs = 60000;

// The notify area and the last-event block, under one lock.
std::mutex g_area_lock;
std::vector<notify_record> g_area;
uint32_t g_work_count = 0;
uint32_t g_mess_count = 0;
LastEventBlock g_last{};

// Only one dispatch pass at a time: notify_thread's, or flush_notify's.
std::mutex g_dispatch_lock;

// The event settings table, replaced by the change command while dispatch reads it.
std::mutex g_table_lock;
EventSetting g_table[kOrviEventSlots];
int g_table_count = 0;

std::atomic<EventMailHook> g_mail_hook{nullptr};
std::atomic<PeerMessageHook> g_peer_hook{nullptr};

std::atomic<int> g_network_ready{0};

// Raised when an event is queued: notify_thread sleeps on it and the stop signal, and wakes for
// nothing else while no event waits.
int notify_wakeup() {
  static const int fd = wakeup_open();
  return fd;
}
// While events wait for the network, it looks again this often.
constexpr int kNetworkRetryMs = 1000;

// Keeps the last-event block in the registry from a thread of its own, so that no thread raising an
// event (the polling thread above all) waits for a file, and no lock that the status server takes
// is held while one is written. Only the newest block is kept waiting: each one holds the two
// before it, so a block that was never written loses nothing. A write that cannot have the file's
// lock in time is tried again a little later.
void stop_last_event_writer();

class LastEventWriter {
 public:
  ~LastEventWriter() { stop(); }

  // Writes what is waiting and ends the thread; later posts are not written.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void post(const LastEventBlock& block) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = block;
      pending_file_ = path_registry_file();
      ++posted_;
      if (!thread_.joinable() && !stop_) {
        try {
          thread_ = std::thread([this] {
            thread_set_name("last_event");
            run();
          });
          // At exit the thread ends before anything it uses is destroyed: what is destroyed at
          // exit goes in the reverse order of this registration and of the objects' making.
          static std::once_flag registered;
          std::call_once(registered, [] { std::atexit(stop_last_event_writer); });
        } catch (const std::system_error&) {
          trace("push_warning: no thread to keep the last-event block\n");
        }
      }
    }
    cv_.notify_all();
  }

  // Waits at most `ms` for every posted block to be written (or given up). True when done.
  bool drain(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!thread_.joinable()) return done_ >= posted_;
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_ >= posted_; });
  }

 private:
  static constexpr int kAttempts = 10;
  static constexpr uint32_t kRetryMs = 1000;

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || done_ < posted_; });
      if (done_ >= posted_) return;  // stopping with nothing left
      LastEventBlock block = pending_;
      std::string file = pending_file_;
      uint64_t seq = posted_;
      int rc = 0;
      for (int attempt = 0; attempt < kAttempts; ++attempt) {
        lock.unlock();
        // The registry is where it was when the event was raised (tests move the root).
        rc = path_registry_file() == file ? save_work_event_reg(nullptr, &block) : ESTALE;
        lock.lock();
        if (rc != ETIMEDOUT || stop_ || posted_ != seq) break;
        trace("push_warning: registry busy, the last-event block waits\n");
        cv_.wait_for(lock, std::chrono::milliseconds(kRetryMs),
                     [this, seq] { return stop_ || posted_ != seq; });
        if (stop_ || posted_ != seq) break;
      }
      if (rc != 0) trace("push_warning: last-event block not kept (%d)\n", rc);
      if (rc == 0 || posted_ == seq || stop_) done_ = seq;
      cv_.notify_all();
      if (stop_ && done_ >= posted_) return;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  LastEventBlock pending_{};
  std::string pending_file_;
  uint64_t posted_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

LastEventWriter& last_event_writer() {
  static LastEventWriter w;
  return w;
}

void stop_last_event_writer() { last_event_writer().stop(); }

// Starts the events' user programs in order from a thread of its own: finding the console user
// and the user's groups asks the user database (NSS), which may be a network service that hangs,
// and the raising thread (the polling thread above all) must never wait for it.
class CommandStarter {
 public:
  ~CommandStarter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void post(const EventSetting& slot) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.size() >= kMaxWaiting) {
        trace("execute_command: %zu programs waiting, [%s] not started\n", queue_.size(),
              slot.command);
        return;
      }
      queue_.push_back(Job{slot.command, slot.path, slot.cmdMode});
      if (!thread_.joinable() && !stop_) {
        try {
          thread_ = std::thread([this] {
            thread_set_name("commands");
            run();
          });
        } catch (const std::system_error&) {
          queue_.pop_back();
          trace("execute_command: no thread, [%s] not started\n", slot.command);
        }
      }
    }
    cv_.notify_all();
  }

  bool drain(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [this] { return queue_.empty() && !busy_; });
  }

 private:
  static constexpr size_t kMaxWaiting = 256;
  struct Job {
    std::string command, path;
    int mode;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      execute_command(job.command.c_str(), job.path.c_str(), job.mode);
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

CommandStarter& command_starter() {
  static CommandStarter c;
  return c;
}

void copy_text63(char (&dst)[64], const char* text) { text_copy(dst, sizeof dst, text != nullptr ? text : ""); }

int thread_number() {
  return int(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0x7FFFFFFF);
}

int sendlist_count() {
  static OrviHostEntry* entries = new OrviHostEntry[kSendListCapacity];
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  return get_sendlist(entries, kSendListCapacity);
}

std::atomic<NetworkProbe> g_network_probe{sendlist_count};

int network_count() { return g_network_probe.load()(); }

void format_time(const SystemTime& t, char* buf, size_t size) {
  snprintf(buf, size, "%d/%02d/%02d %2d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           t.wSecond);
}

// Dispatches one taken record (a copy): pop-up, peers, mail.
void dispatch_one(const notify_record& rec) {
  EventSetting slot;
  if (!get_notify_event(rec.ecode, &slot)) return;
  char when[52];
  format_time(rec.time, when, sizeof when);
  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(rec.ecode, name);
  char message[512];
  if (rec.text[0] != '\0') {
    snprintf(message, sizeof message, "%s\n%s[%s]", when, name, rec.text);
  } else {
    snprintf(message, sizeof message, "%s\n%s", when, name);
  }
  if (slot.enablePopup != 0) {
    char product[64] = "";
    load_orvi_string(18, product, sizeof product);
    char title[96];
    snprintf(title, sizeof title, "%s            ", product);
    popup_sessions(title, message, 0);
  }
  if (slot.enableNotify != 0) {
    if (PeerMessageHook hook = g_peer_hook.load()) hook(rec.ecode, message);
  }
  for (int group = 0; group < 2; ++group) {
    if ((group == 0 ? slot.sendGp1 : slot.sendGp2) == 0) continue;
    EventMailHook hook = g_mail_hook.load();
    if (hook == nullptr) {
      trace("dispatch: no mail sender for group %d\n", group + 1);
      continue;
    }
    EventMailRequest* req = new (std::nothrow) EventMailRequest{};
    if (req == nullptr) continue;
    text_copy(req->name, sizeof req->name, name);
    if (rec.text[0] != '\0') {
      snprintf(req->subject, sizeof req->subject, "%s[%s]", name, rec.text);
    } else {
      snprintf(req->subject, sizeof req->subject, "%s", name);
    }
    text_copy(req->time, sizeof req->time, when);
    req->group = group;
    hook(req);
  }
}

// One dispatch pass: every waiting record, including those added meanwhile. Returns 0 when the
// network is not up yet (nothing done), else 1.
int dispatch_pass() {
  if (g_network_ready.load() == 0) return 0;
  std::lock_guard<std::mutex> pass(g_dispatch_lock);
  for (;;) {
    notify_record copy;
    {
      std::lock_guard<std::mutex> lock(g_area_lock);
      if (g_mess_count >= g_work_count) break;
      g_area[g_mess_count].taken = 1;
      copy = g_area[g_mess_count];
    }
    dispatch_one(copy);
    std::lock_guard<std::mutex> lock(g_area_lock);
    // Compaction keeps the record being dispatched at mess_count, so advancing stays right.
    if (g_mess_count < g_work_count) ++g_mess_count;
  }
  return 1;
}

// Compacts the area at kCompactAt records. Caller holds the area lock.
void compact_locked() {
  if (g_work_count < kCompactAt) return;
  if (g_mess_count < g_work_count) {
    std::vector<notify_record> waiting(g_area.begin() + g_mess_count, g_area.begin() + g_work_count);
    g_area.swap(waiting);
    g_work_count = uint32_t(g_area.size());
  } else {
    std::vector<notify_record>().swap(g_area);
    g_work_count = 0;
  }
  g_mess_count = 0;
}

}  // namespace

void dispatch_set_mail_hook(EventMailHook hook) { g_mail_hook.store(hook); }
void dispatch_set_peer_hook(PeerMessageHook hook) { g_peer_hook.store(hook); }
void dispatch_set_network_probe(NetworkProbe probe) {
  g_network_probe.store(probe != nullptr ? probe : sendlist_count);
}

bool dispatch_keep_last_event(uint32_t wait_ms) { return last_event_writer().drain(wait_ms); }

bool dispatch_start_commands(uint32_t wait_ms) { return command_starter().drain(wait_ms); }

void dispatch_init() {
  dispatch_keep_last_event(kLastEventWaitMs);
  {
    std::lock_guard<std::mutex> lock(g_area_lock);
    std::vector<notify_record>().swap(g_area);
    g_work_count = g_mess_count = 0;
    memset(&g_last, 0, sizeof g_last);
    LastEventBlock loaded{};
    if (load_work_event_reg(nullptr, &loaded) == 0) g_last = loaded;
  }
  g_network_ready = 0;
}

void dispatch_set_event_table(const EventSetting* table, int count) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  if (count < 0) count = 0;
  if (count > kOrviEventSlots) count = kOrviEventSlots;
  memcpy(g_table, table, sizeof(EventSetting) * size_t(count));
  g_table_count = count;
}

int dispatch_event_table(EventSetting* out) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  memcpy(out, g_table, sizeof(EventSetting) * size_t(g_table_count));
  memset(out + g_table_count, 0, sizeof(EventSetting) * size_t(kOrviEventSlots - g_table_count));
  return g_table_count;
}

bool get_notify_event(int ecode, EventSetting* out) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (int i = 0; i < g_table_count; ++i) {
    if (g_table[i].number == ecode) {
      *out = g_table[i];
      return true;
    }
  }
  return false;
}

void push_warning(int ecode, const char* text) {
  uint64_t started = clock_tick_count64();
  uint32_t work, mess;
  notify_counters(&work, &mess);
  trace("push_warning(%d,ID=%d)\n", ecode, thread_number());
  trace("work_count = %d, mess_count = %d\n", int(work), int(mess));
  SystemTime now;
  clock_local_time(&now);
  {
    std::lock_guard<std::mutex> lock(g_area_lock);
    for (int i = 2; i > 0; --i) {
      g_last.ecode[i] = g_last.ecode[i - 1];
      g_last.time[i] = g_last.time[i - 1];
      memcpy(g_last.text[i], g_last.text[i - 1], sizeof g_last.text[i]);
    }
    g_last.ecode[0] = ecode;
    g_last.time[0] = now;
    copy_text63(g_last.text[0], text);
    // Posted under the lock so that two events raised at once are kept in order; the writer
    // thread does the file work.
    last_event_writer().post(g_last);
  }

  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  bool named = load_event_name(ecode, name) != 0;
  bool has_text = text != nullptr && text[0] != '\0';
  if (named && has_text) {
    trace_mark("push_warning ecode = [%s], [%s]\n", name, text);
    orvilog("Event:%s[%s]\n", name, text);
  } else if (named) {
    trace_mark("push_warning ecode = [%s]\n", name);
    orvilog("Event:%s\n", name);
  } else if (has_text) {
    trace_mark("push_warning ecode = %d, [%s]\n", ecode, text);
    orvilog("Event:%d[%s]\n", ecode, text);
  } else {
    trace_mark("push_warning ecode = %d\n", ecode);
    orvilog("Event:%d\n", ecode);
  }

  {
    std::lock_guard<std::mutex> lock(g_area_lock);
    compact_locked();
    notify_record rec{};
    rec.time = now;
    rec.ecode = ecode;
    copy_text63(rec.text, text);
    try {
      g_area.push_back(rec);
      ++g_work_count;
    } catch (const std::bad_alloc&) {
      trace("push_warning: no memory, event %d not queued\n", ecode);
    }
  }
  wakeup_raise(notify_wakeup());

  write_event_log(ecode, text);
  EventSetting slot;
  if (get_notify_event(ecode, &slot) && slot.enableExec != 0 && slot.command[0] != '\0') {
    command_starter().post(slot);
  }
  notify_counters(&work, &mess);
  trace("push_warning(%dmS) work_count = %d, mess_count = %d\n",
        int(clock_tick_count64() - started), int(work), int(mess));
}

void report_event_log(int ecode, const char* text) {
  char name[ORVILOC_EVENT_NAME_SIZE] = "";
  uint32_t id = load_event_info(ecode);
  if (load_event_name(ecode, name) == 0 || id == 0) return;
  std::string line = name;
  if (text != nullptr && text[0] != '\0') line += std::string(" ") + text;
  evlog_report("OrviPro", evlog_severity_of(id), line.c_str());
}

int popup_sessions(const char* title, const char* message, int style) {
  std::vector<SessionInfo> sessions;
  if (sess_list(&sessions) != 0) return -1;
  int answer = 0;
  for (const SessionInfo& s : sessions) {
    sess_popup(s, title, message);  // failures for single sessions are ignored
    answer = 32001;                 // asked without waiting for an answer
  }
  (void)style;  // one OK button is all a terminal or a notification offers
  return answer;
}

int execute_command(const char* program, const char* folder, int mode) {
  std::string dir = folder != nullptr ? folder : "";
  if (folder != nullptr) {
    trace("execute_command [%s][%s], mode=%d\n", program, folder, mode);
    orvilog("execute_command [%s][%s], mode=%d\n", program, folder, mode);
  } else {
    trace("execute_command [%s][NULL], mode=%d\n", program, mode);
    orvilog("execute_command [%s][NULL], mode=%d\n", program, mode);
  }
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/') && dir.size() > 1) dir.pop_back();

  ProcessSpec spec;
  int rc = proc_split_command_line(program, &spec.argv);
  spec.cwd = dir;
  SessionUser user;
  bool have_user = sess_console_user(&user) == 0;
  trace("execute_command : dwSessionId = %d, rc=%d\n", have_user ? int(user.uid) : -1,
        have_user ? 1 : 0);
  if (mode != 0 && have_user) {
    spec.as_user = &user;
  } else {
    trace("execute_command : CreateProcess\n");
  }
  pid_t pid = 0;
  if (rc == 0) rc = proc_spawn(spec, &pid);
  int ret = rc == 0 ? 1 : 0;
  orvilog("execute_command : [%s] ret = %d\n", program, ret);
  trace("execute_command : rc = %d\n", rc);
  return ret;
}

void flush_notify() {
  uint32_t work, mess;
  notify_counters(&work, &mess);
  if (work > 0 && mess < work) {
    if (g_network_ready.load() == 0) g_network_ready = network_count();
    dispatch_pass();
  }
}

void notify_thread(const QuitSignal& quit) {
  uint64_t start = clock_tick_count64();
  g_network_ready = network_count();
  int wake = notify_wakeup();
  while (!quit.raised()) {
    // Cleared before the counters are read: an event queued after this raises it again.
    wakeup_clear(wake);
    uint32_t work, mess;
    notify_counters(&work, &mess);
    bool waiting = work > 0 && mess < work;
    bool idle = true;
    if (waiting) {
      if (clock_tick_count64() - start >= kSendListRefreshMs) g_network_ready = network_count();
      idle = dispatch_pass() == 0;
    }
    if (!idle) continue;
    // Nothing waits: sleep until an event comes. Events wait for the network: look again later.
    // Without descriptors to sleep on, the old once-a-second look is all there is.
    int timeout = waiting || wake < 0 || quit.fd() < 0 ? kNetworkRetryMs : -1;
    if (wakeup_wait_input(wake, quit.fd(), timeout) == 2) break;
  }
}

LastEventBlock last_event_block() {
  std::lock_guard<std::mutex> lock(g_area_lock);
  return g_last;
}

void notify_counters(uint32_t* work_count, uint32_t* mess_count) {
  std::lock_guard<std::mutex> lock(g_area_lock);
  *work_count = g_work_count;
  *mess_count = g_mess_count;
}
