#include "service/ups_stop.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/test_root.h"
#include "service/service_state.h"

namespace {

// A UPS that answers every command except the one at `fail_at` (0: none), and records them.
std::vector<std::string> g_sent;
size_t g_fail_at = 0;

int fake_exchange(intptr_t, char* reply, const char* command, const char*) {
  g_sent.push_back(command);
  if (g_fail_at != 0 && g_sent.size() == g_fail_at) return -3;
  strcpy(reply, "OK");
  return 2;
}

int g_next_minutes = 0;
int next_start(int, int) { return g_next_minutes; }

struct Row {
  const char* name;
  int fexit, dr_mode, immediate, ea, next_minutes;
  uint32_t delay3;
  int ups_stop, axuf_type, dr_len, dr4_len;
  std::vector<std::string> want;
  int result;
};

}  // namespace

TEST(UpsStop, SequencesByCause) {
  TestRoot root;
  ups_stop_set_exchange(fake_exchange);
  ups_stop_set_schedule(next_start);
  profiles.delay0 = 20;
  const Row rows[] = {
      // Ordered through the control pipe, by after-shutdown mode.
      {"ordered, stay off", 1, 2, 0, 0, 0, 120, 0, 0, 30, 0, {"AXUF0", "AXDR0030"}, 0},
      {"ordered, mains return", 1, 1, 0, 0, 0, 120, 0, 0, 30, 0, {"AXUF2", "AXDR0030"}, 0},
      {"ordered, restart", 1, 3, 0, 0, 0, 120, 0, 0, 20, 30,
       {"PAPd020", "AXUF1", "AXUP00030", "AXDR0020"}, 0},
      {"ordered, restart after 0 minutes", 1, 3, 0, 0, 0, 120, 0, 0, 20, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0020"}, 0},
      {"ordered, schedule, none", 1, 0, 0, 0, 0, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF0", "AXDR0030"}, 0},
      {"ordered, schedule, none, near start", 1, 0, 1, 0, 0, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0030"}, 0},
      {"ordered, schedule at 75 minutes", 1, 0, 0, 0, 75, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF1", "AXUP00075", "AXDR0030"}, 0},
      {"ordered, schedule, near start", 1, 0, 1, 0, 75, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0030"}, 0},
      // Mains failure.
      {"mains failure, restart", 0, 0, 0, 0, 0, 120, 0, 0, 0, 0, {"PAPd020", "AXUF1", "AXDR0120"}, 0},
      {"mains failure, stay off", 0, 0, 0, 0, 0, 120, 0, 1, 0, 0, {"PAPd020", "AXUF0", "AXDR0120"}, 0},
      {"mains failure, no UPS stop", 0, 0, 0, 0, 0, 120, 1, 0, 0, 0, {}, 1},
      {"mains failure, short lead", 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, {"PAPd020", "AXUF1", "AXDR0010"}, 0},
      {"mains failure, extra attribute", 0, 0, 0, 7, 0, 5, 0, 0, 0, 0, {"AXDR0010"}, 0},
      // Schedule.
      {"schedule, none", 2, 0, 0, 0, 0, 120, 0, 0, 0, 0, {"PAPd020", "AXUF0", "AXDR0120"}, 0},
      {"schedule, none, near start", 2, 0, 1, 0, 0, 120, 0, 0, 0, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0120"}, 0},
      {"schedule at 600 minutes", 2, 0, 0, 0, 600, 120, 0, 0, 0, 0,
       {"PAPd020", "AXUF1", "AXUP00600", "AXDR0120"}, 0},
      {"schedule, near start", 2, 0, 1, 0, 600, 120, 0, 0, 0, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0120"}, 0},
      {"schedule, extra attribute", 2, 0, 0, 1, 600, 120, 0, 0, 0, 0, {"AXDR0120"}, 0},
      // Stop request from the UPS; ups_stop only counts after a mains failure.
      {"UPS request", 3, 0, 0, 0, 0, 120, 1, 0, 0, 0, {"PAPd020", "AXDR0120"}, 0},
  };
  for (const Row& r : rows) {
    g_sent.clear();
    g_fail_at = 0;
    g_next_minutes = r.next_minutes;
    upsstatus.fExit = r.fexit;
    control_shutdown.dr_mode = r.dr_mode;
    control_shutdown.dr_len = r.dr_len;
    control_shutdown.dr4_len = r.dr4_len;
    ImmediateUp = r.immediate;
    upsparams.extraAttribute = uint16_t(r.ea);
    profiles.delay3 = r.delay3;
    profiles.ups_stop = r.ups_stop;
    profiles.axufType = r.axuf_type;
    EXPECT_EQ(UPS_StopCmd(1), r.result) << r.name;
    EXPECT_EQ(g_sent, r.want) << r.name;
    if (!r.want.empty() && r.immediate != 0 && r.ea == 0) {
      EXPECT_EQ(ImmediateUp.load(), 0) << r.name;
    }
  }
}

TEST(UpsStop, FirstUnansweredCommandEndsTheSequence) {
  TestRoot root;
  ups_stop_set_exchange(fake_exchange);
  ups_stop_set_schedule(next_start);
  // Ordered restart: the third command unanswered, nothing after it.
  profiles.delay0 = 20;
  g_sent.clear();
  g_fail_at = 3;
  upsstatus.fExit = 1;
  control_shutdown.dr_mode = 3;
  control_shutdown.dr4_len = 5;
  EXPECT_EQ(UPS_StopCmd(1), 0);  // the computer goes down all the same
  EXPECT_EQ(g_sent, (std::vector<std::string>{"PAPd020", "AXUF1", "AXUP00005"}));
  g_fail_at = 0;
  ups_stop_set_exchange(nullptr);
  ups_stop_set_schedule(nullptr);
}
