#include "service/event_dispatch.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "config/orvireg.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/test_root.h"
#include "platform/thread.h"
#include "resources/orviloc.h"

namespace {

int network_up() { return 1; }

std::vector<EventMailRequest> g_mails;
void capture_mail(EventMailRequest* r) {
  g_mails.push_back(*r);
  delete r;
}

std::vector<std::string> g_peer_messages;
void capture_peer(int, const char* message) { g_peer_messages.push_back(message); }

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // The registry must exist for the last-event block to be kept.
    RegKey k = WriteOpenOrviRegKey(OpenOrviRegRootKey());
    reg_close_key(k);
    dispatch_set_network_probe(network_up);
    dispatch_set_mail_hook(capture_mail);
    dispatch_set_peer_hook(capture_peer);
    g_mails.clear();
    g_peer_messages.clear();
    dispatch_init();
    memset(table_, 0, sizeof table_);
    for (int i = 0; i < kOrviEventSlots; ++i) table_[i].number = i + 1;
    dispatch_set_event_table(table_, kOrviEventSlots);
  }
  void TearDown() override {
    dispatch_keep_last_event(kLastEventWaitMs);
    dispatch_set_network_probe(nullptr);
    dispatch_set_mail_hook(nullptr);
    dispatch_set_peer_hook(nullptr);
  }
  EventSetting table_[kOrviEventSlots];
  TestRoot root_;
};

}  // namespace

TEST_F(Dispatch, NotifyAreaCompactsAt1024) {
  struct Row {
    const char* name;
    int done;     // events raised and dispatched first
    int waiting;  // then raised and left waiting
    uint32_t work, mess;  // after one more event
  } rows[] = {
      {"one waiting of 1024", 1023, 1, 2, 0},
      {"all done at 1024", 1024, 0, 1, 0},
      {"below the limit nothing moves", 10, 5, 16, 10},
  };
  for (const Row& r : rows) {
    dispatch_init();
    for (int i = 0; i < r.done; ++i) push_warning(40, nullptr);
    flush_notify();
    for (int i = 0; i < r.waiting; ++i) push_warning(41, nullptr);
    push_warning(42, nullptr);
    uint32_t work = 0, mess = 0;
    notify_counters(&work, &mess);
    EXPECT_EQ(work, r.work) << r.name;
    EXPECT_EQ(mess, r.mess) << r.name;
  }
}

TEST_F(Dispatch, LastEventBlockShiftsCutsAndSurvivesARestart) {
  std::string long_text(100, 'x');
  push_warning(1, "Ver.7.02.03");
  push_warning(14, long_text.c_str());
  push_warning(15, nullptr);
  push_warning(16, "newest");
  LastEventBlock b = last_event_block();
  EXPECT_EQ(b.ecode[0], 16);
  EXPECT_EQ(b.ecode[1], 15);
  EXPECT_EQ(b.ecode[2], 14);
  EXPECT_STREQ(b.text[0], "newest");
  EXPECT_STREQ(b.text[1], "");
  EXPECT_EQ(std::string(b.text[2]), long_text.substr(0, 63));
  EXPECT_EQ(b.reserved0, 0u);

  dispatch_init();  // what a restart of the service does
  LastEventBlock again = last_event_block();
  EXPECT_EQ(memcmp(&again, &b, sizeof b), 0);
  uint32_t work = 1, mess = 1;
  notify_counters(&work, &mess);
  EXPECT_EQ(work, 0u);  // the queue itself is not kept
}

// Anyone who can read the registry file can flock it, and the registry's own lock may be busy:
// neither may hold up an event or a status reply (which reads the block under the notify lock).
TEST_F(Dispatch, ABusyRegistryHoldsUpNoEventAndNoStatusReply) {
  std::string reg = path_registry_file();
  std::optional<FileLockHolder> stranger;
  stranger.emplace(reg, LOCK_SH);
  ASSERT_TRUE(stranger->held());
  std::optional<FileLockHolder> busy;
  busy.emplace(reg + ".lock", LOCK_EX);  // a write of our own that takes long
  ASSERT_TRUE(busy->held());
  auto raise = std::async(std::launch::async, [] {
    push_warning(14, "held");
    return last_event_block();
  });
  bool done = raise.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  busy.reset();
  stranger.reset();  // lets a blocked event go, so that a failing test still ends
  ASSERT_TRUE(done);
  EXPECT_EQ(raise.get().ecode[0], 14);
  // Once the registry is free again the block is kept.
  ASSERT_TRUE(dispatch_keep_last_event(kLastEventWaitMs));
  LastEventBlock kept{};
  ASSERT_EQ(load_work_event_reg(nullptr, &kept), 0);
  EXPECT_EQ(kept.ecode[0], 14);
  EXPECT_STREQ(kept.text[0], "held");
}

TEST_F(Dispatch, MessagesMailAndPeersFollowTheSlot) {
  table_[13].enableNotify = 1;  // event 14
  table_[13].sendGp1 = 1;
  table_[13].sendGp2 = 1;
  table_[14].enableNotify = 1;  // event 15
  dispatch_set_event_table(table_, kOrviEventSlots);
  push_warning(14, "Input");
  push_warning(15, nullptr);
  push_warning(99, "no slot: queued, nothing sent");
  flush_notify();
  char name14[ORVILOC_EVENT_NAME_SIZE] = "", name15[ORVILOC_EVENT_NAME_SIZE] = "";
  load_event_name(14, name14);
  load_event_name(15, name15);
  ASSERT_EQ(g_mails.size(), 2u);
  EXPECT_EQ(g_mails[0].group, 0);
  EXPECT_EQ(g_mails[1].group, 1);
  EXPECT_STREQ(g_mails[0].name, name14);
  EXPECT_EQ(std::string(g_mails[0].subject), std::string(name14) + "[Input]");
  EXPECT_EQ(strlen(g_mails[0].time), 19u);  // "2026/12/12 13:42:05"
  ASSERT_EQ(g_peer_messages.size(), 2u);
  EXPECT_EQ(g_peer_messages[0], std::string(g_mails[0].time) + "\n" + name14 + "[Input]");
  // Without extra text the message has exactly two lines: the time and the name.
  EXPECT_EQ(g_peer_messages[1].substr(g_peer_messages[1].find('\n') + 1), name15);
  uint32_t work = 0, mess = 0;
  notify_counters(&work, &mess);
  EXPECT_EQ(mess, work);
}

TEST_F(Dispatch, NothingIsDispatchedWhileTheNetworkIsDown) {
  table_[0].enableNotify = 1;
  dispatch_set_event_table(table_, kOrviEventSlots);
  dispatch_set_network_probe([] { return 0; });
  dispatch_init();
  push_warning(1, nullptr);
  flush_notify();
  uint32_t work = 0, mess = 0;
  notify_counters(&work, &mess);
  EXPECT_EQ(work, 1u);
  EXPECT_EQ(mess, 0u);
  EXPECT_TRUE(g_peer_messages.empty());
}

TEST_F(Dispatch, CommandsRunInTheirFolder) {
  std::string dir = root_ / "work dir";
  std::filesystem::create_directories(dir);
  // A trailing slash (or the backslash of a Windows-style setting) is dropped from the folder.
  EXPECT_EQ(execute_command("touch made-here", (dir + "/").c_str(), 0), 1);
  EXPECT_EQ(execute_command("touch made-too", (dir + "\\").c_str(), 0), 1);
  EXPECT_EQ(execute_command("/no/such/program --flag", dir.c_str(), 0), 0);
  for (int i = 0; i < 200 && !std::filesystem::exists(dir + "/made-here"); ++i) clock_sleep_ms(10);
  for (int i = 0; i < 200 && !std::filesystem::exists(dir + "/made-too"); ++i) clock_sleep_ms(10);
  EXPECT_TRUE(std::filesystem::exists(dir + "/made-here"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/made-too"));
}

TEST_F(Dispatch, NotifyThreadSleepsUntilAnEventComes) {
  // It used to look at the queue once a second; now it wakes for an event or the stop only.
  table_[9].enableNotify = 1;
  dispatch_set_event_table(table_, kOrviEventSlots);
  QuitSignal quit;
  NamedThread t;
  ASSERT_EQ(t.start("notify_thread", kMediumStack, [&] { notify_thread(quit); }), 0);
  long before = settled_thread_switches("notify_thread", 300);
  ASSERT_GE(before, 0);
  usleep(2500 * 1000);
  EXPECT_LE(thread_switches("notify_thread") - before, 1);
  push_warning(10, "wake");
  // The counters are read under the area lock, after which the thread's message is visible here.
  uint32_t work = 0, mess = 0;
  for (int i = 0; i < 300 && (notify_counters(&work, &mess), mess < work); ++i) usleep(10 * 1000);
  ASSERT_EQ(g_peer_messages.size(), 1u);
  EXPECT_NE(g_peer_messages[0].find("[wake]"), std::string::npos);
  quit.raise();
  t.join();
}
