// Event mail: the sender threads and their table.
#include "service/event_mail.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "resources/orviloc.h"
#include "service/mail.h"
#include "service/program_log.h"
#include "service/service_state.h"
#include "service/trace.h"

namespace {

// What a sender thread shares with the table: whether it has ended, and the request to give up.
struct MailJob {
  // Set by the sender thread as its very last step, after the body has returned. The sweep and
  // event_mail_stop read it to tell whether joining the thread will return at once.
  std::atomic<bool> done{false};
  // Its address is registered for the body's run on the sender thread. The sweep sets it once a
  // thread passes the age limit, and event_mail_stop sets it for every thread still held.
  std::atomic<bool> cancel{false};
};

// A slot is taken exactly when its thread is joinable. start_mail_job takes the first slot that is
// not, and the sweep frees a slot by joining the thread or moving it out. The other fields mean
// something only while the slot is taken.
struct Slot {
  std::thread thread;
  std::shared_ptr<MailJob> job;
  // Compared directly with kMailThreadForceSeconds in the sweep, so it must be in the same units
  // as that limit.
  int64_t start = 0;
  // Used only in trace lines; set to 0 when the slot is freed.
  int handle = 0;
};

// Guards g_slots, g_abandoned and g_next_handle. Every function below that touches them holds it
// for its whole run.
std::mutex g_table_lock;
Slot g_slots[kMailThreadSlots];
// Threads given up by the sweep: they were told to end; each is joined once it has, at the latest
// at the service's end, so that none still runs while the process tears down its statics.
struct Abandoned {
  std::thread thread;
  std::shared_ptr<MailJob> job;
};
std::vector<Abandoned> g_abandoned;
int g_next_handle = 1;

}  // namespace

// The labels are converted once, on the first call. Each label begins with a newline, so the title
// is followed by four labelled lines, and the content gets no newline of its own here.
std::string event_mail_body(const char* title, const char* time, const char* host,
                            const char* content) {
  static const std::string kTime = text_utf8_to_cp932("\n日時　　：");
  static const std::string kHost = text_utf8_to_cp932("\nホスト名：");
  static const std::string kApp = text_utf8_to_cp932("\nアプリ名：");
  static const std::string kContent = text_utf8_to_cp932("\n内容　　：");
  return std::string(title) + kTime + time + kHost + host + kApp + kMailProductWord + kContent +
         content;
}

int SendMsmtp_thread(EventMailRequest* request) {
  uint64_t t0 = clock_tick_count64();
  // Owning the request here frees it on every return path.
  std::unique_ptr<EventMailRequest> req(request);
  MailSetting ms;
  // Each group takes four rows: group g uses rows g*4 to g*4+3, so group 1 reads rows 4 to 7.
  char groups[kOrviMailAddressCount][kOrviMailAddressSize] = {};
  load_MailSet_reg(&ms, groups, nullptr);
  char title[256] = "";
  load_orvi_string(33, title, sizeof title);
  std::string host = shared_text(computer_name);
  // Title, name and host joined by single blanks, e.g. "Event occurs Power failure \\\\testhost".
  std::string subject = std::string(title) + " " + req->name + " " + host;
  std::string body = event_mail_body(title, req->time, host.c_str(), req->subject);
  trace("*** Start Event Mail(%s) Grop=%d\n", req->subject, req->group);
  // A group other than 0 or 1 sends nothing and is reported as kMailNoAddress.
  int rc = kMailNoAddress;
  if (req->group == 0 || req->group == 1) {
    rc = SendMsmtpText(&ms, 4, &groups[req->group * 4], subject.c_str(), body.c_str());
  }
  if (rc == 0) {
    orvilog("Send Message Mail Group(%d) [%s] Success.\n", req->group + 1, req->subject);
  } else {
    orvilog("Send Message Mail Group(%d) [%s] Error=%d\n", req->group + 1, req->subject, rc);
  }
  trace("*** End Event Mail (%dmS)=%d\n", int(clock_tick_count64() - t0), rc);
  return rc;
}

// The lock is held from the search until the slot is filled, so a sweep never sees a thread whose
// job is not yet set and would dereference an empty job.
bool start_mail_job(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  int free_slot = -1;
  for (int i = 0; i < kMailThreadSlots && free_slot < 0; ++i) {
    if (!g_slots[i].thread.joinable()) free_slot = i;
  }
  if (free_slot < 0) {
    trace("SendMsmtp_thread: all %d slots taken\n", kMailThreadSlots);
    return false;
  }
  Slot& s = g_slots[free_slot];
  // Shared between the thread and the table: whichever side lets go last frees it, including when
  // the sweep gives the thread up.
  auto job = std::make_shared<MailJob>();
  try {
    s.thread = std::thread([job, body = std::move(body)] {
      thread_set_name("mail");
      mail_set_thread_cancel(&job->cancel);
      body();
      mail_set_thread_cancel(nullptr);
      // Stored last, so a thread seen as done has nothing left to do but return, and join does not
      // wait on the mail.
      job->done = true;
    });
  } catch (const std::system_error&) {
    trace("SendMsmtp_thread: thread not started\n");
    return false;
  }
  s.job = job;
  s.start = clock_now();
  s.handle = g_next_handle++;
  trace("SendMsmtp_thread Table=%d, Hanle=%d\n", free_slot, s.handle);
  return true;
}

// The request sits in a shared unique_ptr so that the copyable function can hold it. If no job
// starts, destroying the lambda frees the request; if one does, release hands ownership to
// SendMsmtp_thread.
void start_event_mail(EventMailRequest* request) {
  trace("SendMsmtp_thread start, args->SendGp=%d\n", request->group);
  // Copied first, because once the thread runs it may free the request.
  int group = request->group;
  auto owned = std::make_shared<std::unique_ptr<EventMailRequest>>(request);
  if (!start_mail_job([owned] { SendMsmtp_thread(owned->release()); })) {
    trace("SendMsmtp_thread: mail of group %d not sent\n", group + 1);
  }
  clock_sleep_ms(50);
  trace("SendMsmtp_thread end\n");
  sweep_event_mail();
}

// Each taken slot has three outcomes. A finished thread is joined and its slot freed. A thread
// older than the limit is told to end and moved to g_abandoned, and its slot is freed. Any other
// thread stays. With start 1000, a sweep at now 1150 or 1200 keeps the thread, and one at 1201
// gives it up.
void sweep_event_mail() {
  std::lock_guard<std::mutex> lock(g_table_lock);
  int64_t now = clock_now();
  for (int i = 0; i < kMailThreadSlots; ++i) {
    Slot& s = g_slots[i];
    if (!s.thread.joinable()) continue;
    if (s.job->done.load()) {
      s.thread.join();
      trace("SendMsmtp_thread Close Table=%d, Handle=%d\n", i, s.handle);
    } else if (now - s.start > kMailThreadForceSeconds) {
      // A thread cannot be killed safely; it is told to end its mail program and let go.
      s.job->cancel = true;
      g_abandoned.push_back(Abandoned{std::move(s.thread), s.job});
      trace("SendMsmtp_thread Force Close Table=%d, Handle=%d\n", i, s.handle);
    } else {
      // A young running thread keeps its slot, skipping the reset below.
      continue;
    }
    s.job.reset();
    s.handle = 0;
  }
  // Abandoned threads that have ended are joined and forgotten.
  std::erase_if(g_abandoned, [](Abandoned& a) {
    if (!a.job->done.load()) return false;
    a.thread.join();
    return true;
  });
}

// A finished thread still counts until a sweep joins it.
int event_mail_slots_taken() {
  std::lock_guard<std::mutex> lock(g_table_lock);
  int n = 0;
  for (const Slot& s : g_slots) n += s.thread.joinable() ? 1 : 0;
  return n;
}

// The table lock is held throughout, so no job starts and no sweep runs while stopping. The wait
// polls every 50 ms, e.g. at most 200 polls for 10000 ms; with 0 there is no wait.
void event_mail_stop(uint32_t wait_ms) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  auto all_done = [] {
    for (const Slot& s : g_slots) {
      if (s.thread.joinable() && !s.job->done.load()) return false;
    }
    for (const Abandoned& a : g_abandoned) {
      if (!a.job->done.load()) return false;
    }
    return true;
  };
  for (uint32_t waited = 0; waited < wait_ms && !all_done(); waited += 50) clock_sleep_ms(50);
  for (Slot& s : g_slots) {
    // Every thread is told to end before any join, so they wind down together rather than one
    // after another.
    if (s.thread.joinable()) s.job->cancel = true;
  }
  for (Abandoned& a : g_abandoned) a.job->cancel = true;
  for (Slot& s : g_slots) {
    if (!s.thread.joinable()) continue;
    s.thread.join();
    s.job.reset();
  }
  // Given-up threads end within a moment of being told (their mail program is ended).
  for (Abandoned& a : g_abandoned) a.thread.join();
  g_abandoned.clear();
}
