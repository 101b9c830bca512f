#include "lk/lk_receiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "lk/lk_settings.h"
#include "platform/test_root.h"

namespace {

constexpr uint32_t kPass = 0xca6598d0;  // LK_crc32 of "abc"
constexpr uint32_t kPeer = 0x7f000001;

struct TestFrame {
  uint32_t seed = 0x00001234;
  uint32_t time_id = 777;
  uint32_t passwd = kPass;
  uint8_t cmd0 = 0x00;
  uint8_t cmd1 = kLkCmdShutdown;
  uint8_t number = 0;
  std::string data = std::string(4, '\0');
  const char* magic = "QZMK";
  size_t cut = 0;  // bytes taken off the end
};

std::vector<uint8_t> frame(const TestFrame& s) {
  std::vector<uint8_t> buf(kLkRequestSize);
  LkFrameFields f;
  f.host = "upshost";
  f.seed = s.seed;
  f.time_id = s.time_id;
  f.passwd = s.passwd;
  f.cmd0 = s.cmd0;
  f.cmd1 = s.cmd1;
  f.number = s.number;
  f.data = reinterpret_cast<const uint8_t*>(s.data.data());
  f.data_len = s.data.size();
  buf.resize(lk_build_frame(f, buf.data()) - s.cut);
  memcpy(buf.data(), s.magic, 4);
  return buf;
}

// The reply as the service reads it.
LkFrameView reply_of(const LkOutcome& o) {
  std::vector<uint8_t> r(o.reply, o.reply + o.reply_size);
  LkFrameView v;
  EXPECT_EQ(lk_reply_flag(r.data(), r.size(), &v), 0);
  return v;
}

LkOutcome receive(const std::vector<uint8_t>& f, const LkReceiverConfig& c, LkChallenges* t,
                  uint64_t now = 1000, uint32_t peer = kPeer, uint32_t challenge = 0x0badcafe) {
  return lk_receive(f.data(), f.size(), peer, now, c, t, 0x80005555, challenge);
}

TEST(LkReceiver, PlainFramesTable) {
  TestFrame message;
  message.seed = 0x80000042;  // messages come under the Mersenne Twister
  message.cmd1 = kLkCmdMessage;
  message.number = 14;
  message.data = std::string("2026/12/13 05:00:00\nPower failure\0", 35);
  struct Row {
    const char* name;
    TestFrame frame;
    LkReceiverConfig config;
    LkVerdict verdict;
    int32_t flag;
  };
  std::vector<Row> rows = {
      {"shutdown", {}, {kPass, false}, kLkShutdown, kLkFlagAccepted},
      {"message", message, {kPass, false}, kLkMessage, kLkFlagAccepted},
      {"wrong password", [] { TestFrame s; s.passwd = kPass ^ 1; return s; }(), {kPass, false},
       kLkBadPassword, kLkFlagBadPassword},
      {"no password set", [] { TestFrame s; s.passwd = 0; return s; }(), {0, false},
       kLkBadPassword, kLkFlagBadPassword},
      {"wrong magic", [] { TestFrame s; s.magic = "QZMJ"; return s; }(), {kPass, false},
       kLkBadMagic, kLkFlagBadMagic},
      {"plain while challenge required", {}, {kPass, true}, kLkNeedsChallenge,
       kLkFlagNeedsChallenge},
      {"unknown command", [] { TestFrame s; s.cmd1 = 0x05; return s; }(), {kPass, false},
       kLkBadCommand, kLkFlagBadCommand},
      {"unknown frame kind", [] { TestFrame s; s.cmd0 = 0x33; return s; }(), {kPass, false},
       kLkBadCommand, kLkFlagBadCommand},
      {"response without a challenge", [] { TestFrame s; s.cmd0 = 0x21; return s; }(),
       {kPass, false}, kLkBadResponse, kLkFlagBadResponse},
  };
  for (const Row& r : rows) {
    LkChallenges table;
    LkOutcome o = receive(frame(r.frame), r.config, &table);
    EXPECT_EQ(o.verdict, r.verdict) << r.name << ": " << lk_verdict_name(o.verdict);
    EXPECT_EQ(o.flag, r.flag) << r.name;
    ASSERT_EQ(o.reply_size, kLkReplyCopy) << r.name;
    LkFrameView v = reply_of(o);
    EXPECT_EQ(v.flag, r.flag) << r.name;
    EXPECT_EQ(v.time_id, r.frame.time_id) << r.name;
    EXPECT_EQ(v.cmd1, r.frame.cmd1) << r.name;
    EXPECT_EQ(v.seed & kLkSeedMtBit, r.frame.seed & kLkSeedMtBit) << r.name << ": same keystream kind";
    EXPECT_EQ(o.host, "upshost") << r.name;
  }
  LkChallenges table;
  LkOutcome m = receive(frame(message), {kPass, false}, &table);
  EXPECT_EQ(m.text, "2026/12/13 05:00:00\nPower failure");
  EXPECT_EQ(m.number, 14);
}

TEST(LkReceiver, ShortAndCutFrames) {
  LkChallenges table;
  TestFrame s;
  s.cut = 5;  // 87 bytes: not even a header
  LkOutcome o = receive(frame(s), {kPass, false}, &table);
  EXPECT_EQ(o.verdict, kLkShort);
  EXPECT_EQ(o.reply_size, 0u);
  // A message whose text was cut short carries what arrived, without its zero.
  TestFrame m;
  m.cmd1 = kLkCmdMessage;
  m.data = std::string("hello\0", 6);
  m.cut = 3;
  o = receive(frame(m), {kPass, false}, &table);
  EXPECT_EQ(o.verdict, kLkMessage);
  EXPECT_EQ(o.text, "hel");
}

TEST(LkReceiver, ChallengeAndResponse) {
  const LkReceiverConfig config{kPass, true};
  LkChallenges table;
  TestFrame ask;
  ask.cmd0 = kLkCmdChallenge;
  ask.cmd1 = 0;
  ask.passwd = 0;
  auto response = [](uint32_t time_id, uint32_t code) {
    TestFrame s;
    s.cmd0 = kLkCmdChallenge;
    s.time_id = time_id;
    s.passwd = code;
    return frame(s);
  };
  const uint32_t right = lk_response_code(0x0badcafe, kPass);

  LkOutcome o = receive(frame(ask), config, &table);
  EXPECT_EQ(o.verdict, kLkChallengeIssued);
  EXPECT_EQ(reply_of(o).time_id, 0x0badcafeu) << "the challenge travels in the time id";
  EXPECT_EQ(reply_of(o).flag, 0);
  EXPECT_EQ(receive(response(777, right), config, &table).verdict, kLkShutdown);
  // Each challenge answers once.
  EXPECT_EQ(receive(response(777, right), config, &table).verdict, kLkBadResponse);

  struct Row {
    const char* name;
    uint32_t time_id, code, peer;
    uint64_t now;
  } const wrong[] = {
      {"wrong code", 777, right ^ 0x100, kPeer, 1000},
      {"another request", 778, right, kPeer, 1000},
      {"another sender", 777, right, kPeer + 1, 1000},
      {"too late", 777, right, kPeer, 1000 + LkChallenges::kLifetimeMs},
  };
  for (const Row& r : wrong) {
    ASSERT_EQ(receive(frame(ask), config, &table).verdict, kLkChallengeIssued);
    EXPECT_EQ(receive(response(r.time_id, r.code), config, &table, r.now, r.peer).verdict,
              kLkBadResponse)
        << r.name;
    // A wrong answer spends the challenge too (when it was the asker's own).
    EXPECT_EQ(receive(response(777, right), config, &table).verdict, r.peer == kPeer && r.time_id == 777
                                                                          ? kLkBadResponse
                                                                          : kLkShutdown)
        << r.name;
  }

  // Two exchanges of one sender at once (a message and a notice) keep their own challenges.
  TestFrame ask2 = ask;
  ask2.time_id = 900;
  receive(frame(ask), config, &table, 1000, kPeer, 0x11111111);
  receive(frame(ask2), config, &table, 1000, kPeer, 0x22222222);
  EXPECT_EQ(receive(response(900, lk_response_code(0x22222222, kPass)), config, &table).verdict,
            kLkShutdown);
  EXPECT_EQ(receive(response(777, lk_response_code(0x11111111, kPass)), config, &table).verdict,
            kLkShutdown);

  // A crowd of challenge requests pushes out the oldest, never more than the table holds.
  for (uint32_t i = 0; i < 100; ++i) table.issue(kPeer + 7, i, i, 2000 + i);
  EXPECT_EQ(table.outstanding(2100), LkChallenges::kSlots);
  uint32_t c = 0;
  EXPECT_TRUE(table.take(kPeer + 7, 99, 2100, &c));
  EXPECT_FALSE(table.take(kPeer + 7, 0, 2100, &c));
}

TEST(LkReceiver, FrameLengthAndPrintableText) {
  TestFrame s;
  std::vector<uint8_t> f = frame(s);
  EXPECT_EQ(lk_frame_wanted(f.data(), 10), kLkHeaderSize);
  EXPECT_EQ(lk_frame_wanted(f.data(), f.size()), 92u);
  s.data = std::string(300, 'x');
  f = frame(s);
  EXPECT_EQ(lk_frame_wanted(f.data(), kLkHeaderSize), 388u);
  // A DataLen beyond the request buffer is read only as far as the buffer goes.
  f[82] ^= 0xff;  // scrambled field: flip it to a large length
  EXPECT_EQ(lk_frame_wanted(f.data(), kLkHeaderSize), kLkRequestSize);

  EXPECT_EQ(lk_printable("a\nb\x1b[2Jc\x7f"), "a b [2Jc ");
  // Cut to the limit, never inside a double-byte character (0x95 0x5C is one).
  EXPECT_EQ(lk_printable("ab\x95\x5c", 3), "ab");
}

TEST(LkSettings, ReadsPortAddressPasswordAndSwitch) {
  TestRoot root;
  const std::string file = lk_settings_path();
  EXPECT_EQ(file, root / "etc/orvipro/orvi-lk.ini");
  LkSettings s;
  EXPECT_NE(lk_load_settings(file, &s).find("cannot read"), std::string::npos);

  ASSERT_EQ(lk_write_settings_template(file), 0);
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(lk_write_settings_template(file), EEXIST);
  EXPECT_NE(lk_load_settings(file, &s).find("no password"), std::string::npos);

  struct Row {
    const char* text;
    const char* problem;  // "" when the settings are good
    int port;
    uint32_t passwd;
    bool challenge;
  } const rows[] = {
      {"[OrviSafeLK]\nPASSWORD=abc\n", "", 38998, kPass, false},
      {"[OrviSafeLK]\nPASSWD=-899311408\nPORTNUM=4000\nCRAUTH=1\n", "", 4000, kPass, true},
      {"[OrviSafeLK]\nPASSWD=1\nPASSWORD=abc\n", "", 38998, 1, false},
      {"[OrviSafeLK]\nPASSWORD=abc\nPORTNUM=70000\n", "PORTNUM", 0, 0, false},
      {"[OrviSafeLK]\nPASSWORD=abc\nPORTNUM=12x\n", "PORTNUM", 0, 0, false},
      {"[OrviSafeLK]\nPASSWORD=abc\nADDRESS=peer.example\n", "ADDRESS", 0, 0, false},
      {"[Other]\nPASSWORD=abc\n", "no password", 0, 0, false},
  };
  for (const Row& r : rows) {
    write_file(file, r.text);
    std::string problem = lk_load_settings(file, &s);
    if (r.problem[0] == '\0') {
      EXPECT_EQ(problem, "") << r.text;
      EXPECT_EQ(s.port, r.port) << r.text;
      EXPECT_EQ(s.passwd, r.passwd) << r.text;
      EXPECT_EQ(s.challenge, r.challenge) << r.text;
    } else {
      EXPECT_NE(problem.find(r.problem), std::string::npos) << r.text << " -> " << problem;
    }
  }
}

}  // namespace
