// The service's process-wide state and EndOfThisService.
#include "service/service_state.h"

#include <condition_variable>

#include "service/program_log.h"
#include "service/trace.h"

struct profiles profiles;
alignas(8) UpsBase upsbase;
alignas(8) UpsStatus upsstatus;
alignas(8) UpsParams upsparams;
char computer_name[130];
std::string service_dir;
int32_t DebugData[kOrviDebugSwitches];
int32_t RebootMode = 0;
int32_t loop_ended = 0;
int32_t suspend_flag = 0;
int64_t resume_time = 0;
int32_t web_change_marker[2] = {-1, -1};

namespace {
// g_stop_lock guards g_stopped and g_end_reason, and the condition variable wakes wait_for_end
// once EndOfThisService has set g_stopped.
std::mutex g_stop_lock;
std::condition_variable g_stop_cv;
bool g_stopped = false;
int g_end_reason = 0;
}  // namespace

// The function-local static is built on its first call, so it is ready whenever a caller first
// uses it, whatever the order of static initialisation.
std::mutex& shared_lock() {
  static std::mutex lock;
  return lock;
}

void EndOfThisService(int reason) {
  trace("EndOfThisService(%d)\n", reason);
  orvilog("EndOfThisService(%d)\n", reason);
  std::lock_guard<std::mutex> lock(g_stop_lock);
  g_end_reason = reason;
  // g_stopped is never reset, so after the first call every wait_for_end returns at once.
  g_stopped = true;
  g_stop_cv.notify_all();
}

int wait_for_end() {
  std::unique_lock<std::mutex> lock(g_stop_lock);
  // With the predicate, a call made before the wait begins is not missed, and spurious wakeups go
  // back to waiting.
  g_stop_cv.wait(lock, [] { return g_stopped; });
  return g_end_reason;
}

int end_reason() {
  std::lock_guard<std::mutex> lock(g_stop_lock);
  return g_end_reason;
}
