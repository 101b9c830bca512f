#include "service/ups_stop.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/test_root.h"
#include "service/fake_clock.h"
#include "service/program_log.h"
#include "service/service_state.h"

namespace {

// A UPS that answers each stop command as the UPS does ("PAPd020" -> "Pd020", "AXUF" -> "AXUG",
// "AXUP" -> "AXUR", "AXDR" -> "AXDA"), except the command at `fail_at` (0: none), which it leaves
// unanswered. Like get_upsdata, the exchange takes only a reply that begins with the prefix the
// command awaits, so a sequence that waits for the wrong reply stops there.
std::vector<std::string> g_sent;
size_t g_fail_at = 0;

std::string ups_reply(const std::string& command) {
  if (command.rfind("PAPd", 0) == 0) return "Pd" + command.substr(4);
  if (command.rfind("AXUF", 0) == 0) return "AXUG";
  if (command.rfind("AXUP", 0) == 0) return "AXUR";
  if (command.rfind("AXDR", 0) == 0) return "AXDA";
  return "";
}

int fake_exchange(intptr_t, char* reply, const char* command, const char* prefix) {
  g_sent.push_back(command);
  std::string answer = ups_reply(command);
  if (g_fail_at == g_sent.size() || answer.empty() ||
      answer.compare(0, strlen(prefix), prefix) != 0) {
    return -3;
  }
  strcpy(reply, answer.c_str());
  return int(answer.size());
}

int g_next_minutes = 0;
int next_start(int, int) { return g_next_minutes; }

struct Row {
  const char* name;
  int fexit, dr_mode, immediate, ea, next_minutes;
  uint32_t delay3;
  int ups_stop, axuf_type, dr_len, dr4_len;
  std::vector<std::string> want;
  std::vector<int> steps;  // the error step number of each command of `want`
  int result;
};

// The "UPS_StopCmd, N:Error=" step numbers in the program log, in order.
std::vector<int> error_steps(const std::string& log) {
  std::vector<int> out;
  const std::string mark = "UPS_StopCmd, ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    size_t colon = log.find(":Error=", at);
    if (colon != std::string::npos && colon - at <= mark.size() + 2) {
      out.push_back(atoi(log.c_str() + at + mark.size()));
    }
  }
  return out;
}

void set_row(const Row& r) {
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
}

// Every cause of a shutdown and the sequence the UPS receives for it.
const std::vector<Row>& stop_rows() {
  static const std::vector<Row> rows = {
      // Ordered through the control pipe, by after-shutdown mode.
      {"ordered, stay off", 1, 2, 0, 0, 0, 120, 0, 0, 30, 0, {"AXUF0", "AXDR0030"}, {1, 2}, 0},
      {"ordered, mains return", 1, 1, 0, 0, 0, 120, 0, 0, 30, 0, {"AXUF2", "AXDR0030"}, {3, 4}, 0},
      {"ordered, restart", 1, 3, 0, 0, 0, 120, 0, 0, 20, 30,
       {"PAPd020", "AXUF1", "AXUP00030", "AXDR0020"}, {5, 6, 7, 8}, 0},
      {"ordered, restart after 0 minutes", 1, 3, 0, 0, 0, 120, 0, 0, 20, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0020"}, {5, 6, 7, 8}, 0},
      {"ordered, schedule, none", 1, 0, 0, 0, 0, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF0", "AXDR0030"}, {9, 14, 15}, 0},
      {"ordered, schedule, none, near start", 1, 0, 1, 0, 0, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0030"}, {9, 12, 13, 15}, 0},
      {"ordered, schedule at 75 minutes", 1, 0, 0, 0, 75, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF1", "AXUP00075", "AXDR0030"}, {9, 10, 11, 15}, 0},
      {"ordered, schedule, near start", 1, 0, 1, 0, 75, 120, 0, 0, 30, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0030"}, {9, 10, 13, 15}, 0},
      // Mains failure.
      {"mains failure, restart", 0, 0, 0, 0, 0, 120, 0, 0, 0, 0, {"PAPd020", "AXUF1", "AXDR0120"}, {16, 17, 23}, 0},
      {"mains failure, stay off", 0, 0, 0, 0, 0, 120, 0, 1, 0, 0, {"PAPd020", "AXUF0", "AXDR0120"}, {16, 17, 23}, 0},
      {"mains failure, no UPS stop", 0, 0, 0, 0, 0, 120, 1, 0, 0, 0, {}, {}, 1},
      {"mains failure, short lead", 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, {"PAPd020", "AXUF1", "AXDR0010"}, {16, 17, 23}, 0},
      {"mains failure, extra attribute", 0, 0, 0, 7, 0, 5, 0, 0, 0, 0, {"AXDR0010"}, {23}, 0},
      // Schedule.
      {"schedule, none", 2, 0, 0, 0, 0, 120, 0, 0, 0, 0, {"PAPd020", "AXUF0", "AXDR0120"}, {16, 22, 23}, 0},
      {"schedule, none, near start", 2, 0, 1, 0, 0, 120, 0, 0, 0, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0120"}, {16, 20, 21, 23}, 0},
      {"schedule at 600 minutes", 2, 0, 0, 0, 600, 120, 0, 0, 0, 0,
       {"PAPd020", "AXUF1", "AXUP00600", "AXDR0120"}, {16, 18, 19, 23}, 0},
      {"schedule, near start", 2, 0, 1, 0, 600, 120, 0, 0, 0, 0,
       {"PAPd020", "AXUF1", "AXUP00001", "AXDR0120"}, {16, 18, 21, 23}, 0},
      {"schedule, extra attribute", 2, 0, 0, 1, 600, 120, 0, 0, 0, 0, {"AXDR0120"}, {23}, 0},
      // Stop request from the UPS; ups_stop only counts after a mains failure.
      {"UPS request", 3, 0, 0, 0, 0, 120, 1, 0, 0, 0, {"PAPd020", "AXDR0120"}, {16, 23}, 0},
  };
  return rows;
}

}  // namespace

TEST(UpsStop, SequencesByCause) {
  TestRoot root;
  clock_set_source(&fake_clock::kSource);
  ups_stop_set_exchange(fake_exchange);
  ups_stop_set_schedule(next_start);
  profiles.delay0 = 20;
  for (const Row& r : stop_rows()) {
    g_sent.clear();
    g_fail_at = 0;
    set_row(r);
    EXPECT_EQ(UPS_StopCmd(1), r.result) << r.name;
    EXPECT_EQ(g_sent, r.want) << r.name;
    if (!r.want.empty() && r.immediate != 0 && r.ea == 0) {
      EXPECT_EQ(ImmediateUp.load(), 0) << r.name;
    }
  }
  ups_stop_set_exchange(nullptr);
  ups_stop_set_schedule(nullptr);
  clock_set_source(nullptr);
}

// Each command of each sequence left unanswered in turn: nothing is sent after it, the computer
// goes down all the same (0), and the error line names that command's step.
TEST(UpsStop, FirstUnansweredCommandEndsTheSequenceWithItsStepNumber) {
  TestRoot root;
  clock_set_source(&fake_clock::kSource);
  ups_stop_set_exchange(fake_exchange);
  ups_stop_set_schedule(next_start);
  profiles.delay0 = 20;
  for (const Row& r : stop_rows()) {
    ASSERT_EQ(r.steps.size(), r.want.size()) << r.name;
    for (size_t fail = 1; fail <= r.want.size(); ++fail) {
      SCOPED_TRACE(std::string(r.name) + ", command " + std::to_string(fail) + " unanswered");
      std::filesystem::remove(root / "orvisafelog.log");  // a new log starts with the old file
      ASSERT_EQ(InitOrvisafeLog((root / "orvisafelog.log").c_str(), 64 * 1024), 1);
      g_sent.clear();
      g_fail_at = fail;
      set_row(r);
      EXPECT_EQ(UPS_StopCmd(1), 0);
      EXPECT_EQ(g_sent, std::vector<std::string>(r.want.begin(), r.want.begin() + long(fail)));
      EXPECT_EQ(error_steps(orvilog_content()), std::vector<int>{r.steps[fail - 1]});
      end_orvisafe_log();
    }
  }
  g_fail_at = 0;
  ups_stop_set_exchange(nullptr);
  ups_stop_set_schedule(nullptr);
  clock_set_source(nullptr);
}
