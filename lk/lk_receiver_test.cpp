/*
 * Drives lk_receive end to end with frames built by lk_build_frame, and reads each reply back
 * through lk_reply_flag as the sending service would. The helpers `frame`, `receive` and
 * `reply_of` fix the sender name, reply seed, default time, peer and challenge, so each table row
 * changes only the field it is about. Since LkReceiverState carries challenges, replays and
 * failures from call to call, tests start from a fresh state where earlier frames would change the
 * verdict. The last test loads settings files through lk_load_settings under a TestRoot.
 */
#include "lk/lk_receiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "lk/lk_settings.h"
#include "platform/test_root.h"

namespace {

constexpr uint32_t kPass = 0xca6598d0;  // LK_crc32 of "abc"
constexpr uint32_t kPeer = 0x7f000001;

// The defaults describe an accepted plain shutdown notice with the right password value. Rows
// change one field away from that.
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
  // lk_build_frame's length minus `cut` gives a frame that arrived short. The magic is written
  // over the first four bytes afterwards, so a wrong one can be tested.
  buf.resize(lk_build_frame(f, buf.data()) - s.cut);
  memcpy(buf.data(), s.magic, 4);
  return buf;
}

// The reply as the service reads it.
LkFrameView reply_of(const LkOutcome& o) {
  std::vector<uint8_t> r(o.reply, o.reply + o.reply_size);
  LkFrameView v;
  // lk_reply_flag is expected to return 0 for every reply, whether its Flag is negative or not.
  EXPECT_EQ(lk_reply_flag(r.data(), r.size(), &v), 0);
  return v;
}

LkOutcome receive(const std::vector<uint8_t>& f, const LkReceiverConfig& c, LkReceiverState* t,
                  uint64_t now = 1000, uint32_t peer = kPeer, uint32_t challenge = 0x0badcafe) {
  // The reply seed has its top bit set, so the keystream check in PlainFramesTable sees it
  // replaced by the sender's bit. The default challenge 0x0badcafe is the one `right` answers in
  // ChallengeAndResponse.
  return lk_receive(f.data(), f.size(), peer, now, c, t, 0x80005555, challenge);
}

TEST(LkReceiver, PlainFramesTable) {
  TestFrame message;
  message.seed = 0x80000042;  // messages come under the Mersenne Twister
  message.cmd1 = kLkCmdMessage;
  message.number = 14;
  // The length 35 keeps the trailing zero inside the data. The text read back stops before it.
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
      // The same answer whatever the password value: a plain frame is no way to test guesses.
      {"wrong password while challenge required",
       [] { TestFrame s; s.passwd = kPass ^ 1; return s; }(), {kPass, true}, kLkNeedsChallenge,
       kLkFlagNeedsChallenge},
      {"unknown command", [] { TestFrame s; s.cmd1 = 0x05; return s; }(), {kPass, false},
       kLkBadCommand, kLkFlagBadCommand},
      {"unknown frame kind", [] { TestFrame s; s.cmd0 = 0x33; return s; }(), {kPass, false},
       kLkBadCommand, kLkFlagBadCommand},
      {"response without a challenge", [] { TestFrame s; s.cmd0 = 0x21; return s; }(),
       {kPass, false}, kLkBadResponse, kLkFlagBadResponse},
  };
  for (const Row& r : rows) {
    // A fresh state for each row keeps failures from earlier rows from adding up to a refusal
    // (kLkTryLater).
    LkReceiverState state;
    LkOutcome o = receive(frame(r.frame), r.config, &state);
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
  LkReceiverState state;
  LkOutcome m = receive(frame(message), {kPass, false}, &state);
  EXPECT_EQ(m.text, "2026/12/13 05:00:00\nPower failure");
  EXPECT_EQ(m.number, 14);
}

TEST(LkReceiver, ShortAndCutFrames) {
  LkReceiverState state;
  TestFrame s;
  // The frame is 92 bytes long, and cutting 5 leaves 87.
  s.cut = 5;  // 87 bytes: not even a header
  LkOutcome o = receive(frame(s), {kPass, false}, &state);
  EXPECT_EQ(o.verdict, kLkShort);
  EXPECT_EQ(o.reply_size, 0u);
  // A message whose text was cut short carries what arrived, without its zero.
  TestFrame m;
  m.cmd1 = kLkCmdMessage;
  m.data = std::string("hello\0", 6);
  // The six data bytes lose three, so no zero arrives and "hel" is all there is. The earlier short
  // frame counted one failure, which is below kLimit.
  m.cut = 3;
  o = receive(frame(m), {kPass, false}, &state);
  EXPECT_EQ(o.verdict, kLkMessage);
  EXPECT_EQ(o.text, "hel");
}

// cmd1 0 is what marks a challenge request rather than a response.
TestFrame challenge_request(uint32_t time_id = 777) {
  TestFrame ask;
  ask.cmd0 = kLkCmdChallenge;
  ask.cmd1 = 0;
  ask.passwd = 0;
  ask.time_id = time_id;
  return ask;
}

std::vector<uint8_t> response(uint32_t time_id, uint32_t code) {
  TestFrame s;
  s.cmd0 = kLkCmdChallenge;
  s.time_id = time_id;
  s.passwd = code;
  // The seed follows the time id, for example 0x4000 + 777. Responses to different requests then
  // never share a (time id, seed) pair in the replay table.
  s.seed = 0x4000 + time_id;  // each response frame of its own
  return frame(s);
}

TEST(LkReceiver, ChallengeAndResponse) {
  const LkReceiverConfig config{kPass, true};
  const uint32_t right = lk_response_code(0x0badcafe, kPass);
  {
    LkReceiverState state;
    LkOutcome o = receive(frame(challenge_request()), config, &state);
    EXPECT_EQ(o.verdict, kLkChallengeIssued);
    EXPECT_EQ(reply_of(o).time_id, 0x0badcafeu) << "the challenge travels in the time id";
    EXPECT_EQ(reply_of(o).flag, 0);
    EXPECT_EQ(receive(response(777, right), config, &state).verdict, kLkShutdown);
    // Each challenge answers once.
    EXPECT_EQ(receive(response(777, right), config, &state).verdict, kLkBadResponse);
  }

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
    LkReceiverState state;
    ASSERT_EQ(receive(frame(challenge_request()), config, &state).verdict, kLkChallengeIssued);
    EXPECT_EQ(receive(response(r.time_id, r.code), config, &state, r.now, r.peer).verdict,
              kLkBadResponse)
        << r.name;
    // A wrong answer spends the challenge too (when it was the asker's own).
    EXPECT_EQ(receive(response(777, right), config, &state).verdict, r.peer == kPeer && r.time_id == 777
                                                                          ? kLkBadResponse
                                                                          : kLkShutdown)
        << r.name;
  }

  // Two exchanges of one sender at once (a message and a notice) keep their own challenges.
  LkReceiverState state;
  receive(frame(challenge_request(777)), config, &state, 1000, kPeer, 0x11111111);
  receive(frame(challenge_request(900)), config, &state, 1000, kPeer, 0x22222222);
  // The two challenges are answered in reverse order of issue: each is keyed by its own time id.
  EXPECT_EQ(receive(response(900, lk_response_code(0x22222222, kPass)), config, &state).verdict,
            kLkShutdown);
  EXPECT_EQ(receive(response(777, lk_response_code(0x11111111, kPass)), config, &state).verdict,
            kLkShutdown);
}

// A crowd of challenge requests, from one address or from many, never pushes out a challenge
// another sender is about to answer.
TEST(LkReceiver, ChallengesOfOneSenderAreNotPushedOutByOthers) {
  const LkReceiverConfig config{kPass, true};
  LkReceiverState state;
  const uint32_t stranger = 0x0a000009;
  ASSERT_EQ(receive(frame(challenge_request(777)), config, &state, 1000, kPeer, 0x5eed).verdict,
            kLkChallengeIssued);
  // One address asking again and again keeps only its last few.
  for (uint32_t i = 0; i < 1000; ++i) {
    // Each request has a new time id. From the fifth on, the stranger's own oldest is replaced,
    // which leaves kPeer's one challenge plus the stranger's four (time ids 1996 to 1999).
    EXPECT_EQ(receive(frame(challenge_request(i + 1000)), config, &state, 1001, stranger, i).verdict,
              kLkChallengeIssued);
  }
  EXPECT_EQ(state.challenges.outstanding(1001), 1 + LkChallenges::kPerSender);
  uint32_t c = 0;
  EXPECT_TRUE(state.challenges.take(stranger, 1999, 1001, &c));
  // 1000 was pushed out long ago. Taking 1999 leaves the stranger three live entries.
  EXPECT_FALSE(state.challenges.take(stranger, 1000, 1001, &c));
  // Many addresses fill the table; then a new one is refused rather than given another's place.
  int refused = 0;
  for (uint32_t a = 0; a < LkChallenges::kSlots * 2; ++a) {
    for (uint32_t i = 0; i < LkChallenges::kPerSender; ++i) {
      // 128 − 1 − 3 = 124 free slots hold 31 addresses of four requests each. Every request after
      // that is refused with kLkTryLater, and those refusals add nothing to the failures table.
      LkOutcome o = receive(frame(challenge_request(i)), config, &state, 1002, 0x0b000000 + a, i);
      refused += o.verdict == kLkTryLater;
      EXPECT_EQ(o.flag, o.verdict == kLkTryLater ? kLkFlagTryLater : kLkFlagAccepted);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(state.challenges.outstanding(1002), LkChallenges::kSlots);
  // kPeer's challenge, issued before the crowd, survived it.
  EXPECT_EQ(receive(response(777, lk_response_code(0x5eed, kPass)), config, &state, 1003).verdict,
            kLkShutdown);
  // Spent challenges make room again.
  EXPECT_EQ(receive(frame(challenge_request(5)), config, &state, 1003 + LkChallenges::kLifetimeMs,
                    0x0c000001).verdict,
            kLkChallengeIssued);
}

// A frame carried out once is refused when it comes again, from any address and under any name,
// within the window; a new frame of the same sender is not.
TEST(LkReceiver, ReplayedFramesAreRefused) {
  for (bool challenge : {false, true}) {
    const LkReceiverConfig config{kPass, challenge};
    LkReceiverState state;
    std::vector<uint8_t> first;
    if (challenge) {
      // In challenge mode the same bytes come back as kLkBadResponse, because the challenge was
      // spent. In plain mode they meet the replay table.
      receive(frame(challenge_request(777)), config, &state, 1000, kPeer, 0x1234);
      first = response(777, lk_response_code(0x1234, kPass));
    } else {
      first = frame(TestFrame());
    }
    ASSERT_EQ(receive(first, config, &state).verdict, kLkShutdown);
    std::vector<uint8_t> renamed = first;
    const std::string other_name = "elsewhere";
    // Only host bytes change, and host is not part of the (time id, seed) pair the table checks.
    for (size_t i = 0; i < other_name.size(); ++i) renamed.at(kLkOffHost + i) = uint8_t(other_name[i]);
    struct Row {
      const char* name;
      std::vector<uint8_t> bytes;
      uint32_t peer;
      uint64_t now;
    } const rows[] = {
        {"same address", first, kPeer, 2000},
        {"another address", first, 0x0a0000fe, 3000},
        {"another name", renamed, 0x0a0000fd, 4000},
        {"near the end of the window", first, 0x0a0000fc, 1000 + LkReplays::kWindowMs - 1},
    };
    for (const Row& r : rows) {
      LkOutcome o = receive(r.bytes, config, &state, r.now, r.peer);
      EXPECT_EQ(o.verdict, challenge ? kLkBadResponse : kLkReplayed) << r.name;
      EXPECT_EQ(reply_of(o).flag, challenge ? kLkFlagBadResponse : kLkFlagReplayed) << r.name;
    }
    if (challenge) continue;
    TestFrame next;
    next.time_id = 778;
    EXPECT_EQ(receive(frame(next), config, &state, 5000, 0x0a0000fb).verdict, kLkShutdown);
    TestFrame reseeded;
    // Same time id, new seed: a new pair, so it is accepted.
    reseeded.seed = 0x00001235;
    EXPECT_EQ(receive(frame(reseeded), config, &state, 5000, 0x0a0000fa).verdict, kLkShutdown);
  }
  // The table holds the last kSlots accepted frames.
  LkReplays replays;
  for (uint32_t i = 0; i < LkReplays::kSlots; ++i) EXPECT_FALSE(replays.seen(i, 1, 10));
  // A matching pair is not recorded again, so slot 0 is not overwritten and pair 0 stays.
  EXPECT_TRUE(replays.seen(0, 1, 20));
  EXPECT_TRUE(replays.seen(LkReplays::kSlots - 1, 1, 20));
  // The age is exactly kWindowMs, which is no longer below the window. The pair is recorded
  // afresh.
  EXPECT_FALSE(replays.seen(0, 1, 10 + LkReplays::kWindowMs));
}

// Refused frames from one address soon refuse everything from it for a while, longer with each
// burst; other addresses go on as before.
TEST(LkReceiver, RefusedFramesFromOneAddressStartARefusal) {
  for (bool challenge : {false, true}) {
    const LkReceiverConfig config{kPass, challenge};
    LkReceiverState state;
    TestFrame guess;
    guess.passwd = kPass ^ 0x77;
    uint64_t now = 1000;
    const LkVerdict wrong = challenge ? kLkNeedsChallenge : kLkBadPassword;
    for (int i = 1; i < LkFailures::kLimit; ++i) {
      guess.time_id = uint32_t(i);
      // The guesses arrive at 1010 to 1040, four frames below kLimit, so no refusal has started
      // yet.
      LkOutcome o = receive(frame(guess), config, &state, now += 10);
      EXPECT_EQ(o.verdict, wrong);
      EXPECT_EQ(o.refusal_ms, 0u);
    }
    // The fifth guess, at 1050, reaches kLimit and refuses the address until 1050 + 30000.
    LkOutcome o = receive(frame(guess), config, &state, now += 10);
    EXPECT_EQ(o.verdict, wrong);
    EXPECT_EQ(o.refusal_ms, LkFailures::kFirstRefusalMs) << "the frame that starts it says so";
    // Now even the right password value (or a challenge request) is not looked at.
    for (const TestFrame& f : {TestFrame(), challenge_request()}) {
      o = receive(frame(f), config, &state, now += 10);
      EXPECT_EQ(o.verdict, kLkTryLater);
      EXPECT_EQ(reply_of(o).flag, kLkFlagTryLater);
      EXPECT_EQ(o.refusal_ms, 0u) << "logged once per burst";
    }
    const LkVerdict good = challenge ? kLkChallengeIssued : kLkShutdown;
    TestFrame other;
    other.time_id = 99;
    // Another address is untouched. In challenge mode its plain frame counts one failure of its
    // own.
    EXPECT_EQ(receive(frame(other), config, &state, now, kPeer + 1).verdict,
              challenge ? kLkNeedsChallenge : kLkShutdown);
    if (challenge) {
      EXPECT_EQ(receive(frame(challenge_request()), config, &state, now, kPeer + 1).verdict, good);
    }
    // After the refusal: served again; the next burst is refused twice as long.
    now = 1050 + LkFailures::kFirstRefusalMs;
    TestFrame later;
    later.time_id = 1234;
    EXPECT_EQ(receive(frame(challenge ? challenge_request(1234) : later), config, &state, now).verdict,
              good);
    uint64_t second = 0;
    // The level is now 1 and the gap since 1050 is far below kForgetMs, so the refusal is 30000 ×
    // 2.
    for (int i = 0; i < LkFailures::kLimit; ++i) second = receive(frame(guess), config, &state, now += 10).refusal_ms;
    EXPECT_EQ(second, 2 * LkFailures::kFirstRefusalMs);
  }
  // Slow guesses (fewer than the limit a minute) are not refused; the refusal grows up to a cap.
  LkFailures f;
  // Fails come 15000 ms apart. The fifth, at 61000, is 60000 after `since`, so a new span begins
  // and the count never reaches 5.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(f.fail(kPeer, 1000 + uint64_t(i) * (LkFailures::kSpanMs / 4)), 0u) << i;
  uint64_t now = 100000000, length = 0;
  for (int burst = 0; burst < 20; ++burst) {
    // Each burst is five fails 1 ms apart, and the next burst starts just as the refusal ends. The
    // gaps stay below kForgetMs, so the level grows every burst: 30000 × 2^5 passes the cap from
    // the sixth burst on.
    for (int i = 0; i < LkFailures::kLimit; ++i) length = f.fail(kPeer + 2, ++now);
    now += length;
  }
  EXPECT_EQ(length, LkFailures::kMaxRefusalMs);
}

TEST(LkReceiver, AllowedSenders) {
  struct Row {
    const char* text;
    const char* bad;  // "" when the list is good
    size_t count;
  } const rows[] = {
      {"", "", 0},
      {" 192.0.2.10 , 10.1.0.0/16\t127.0.0.1/32,0.0.0.0/0", "", 4},
      {"10.1.2.3/16", "", 1},  // host bits are ignored
      {"192.0.2.10,peer.example", "peer.example", 0},
      {"10.0.0.0/33", "10.0.0.0/33", 0},
      {"10.0.0.0/", "10.0.0.0/", 0},
      {"10.0.0.0/-1", "10.0.0.0/-1", 0},
      {"10.0.0/8", "10.0.0/8", 0},
  };
  for (const Row& r : rows) {
    std::vector<LkNetwork> n;
    EXPECT_EQ(lk_parse_networks(r.text, &n), r.bad) << r.text;
    if (r.bad[0] == '\0') {
      EXPECT_EQ(n.size(), r.count) << r.text;
    }
  }
  std::vector<LkNetwork> list;
  ASSERT_EQ(lk_parse_networks("192.0.2.10, 10.1.2.3/16", &list), "");
  struct {
    uint32_t peer;
    bool allowed;
  } const peers[] = {{0xc000020a, true}, {0xc000020b, false}, {0x0a01ffff, true}, {0x0a020001, false}};
  for (const auto& p : peers) EXPECT_EQ(lk_address_allowed(list, p.peer), p.allowed) << std::hex << p.peer;
  EXPECT_TRUE(lk_address_allowed({}, 0x01020304));

  LkReceiverConfig config{kPass, false, list};
  LkReceiverState state;
  // A sender outside the list is not read, but it still gets a whole reply with kLkFlagNotAllowed.
  LkOutcome o = receive(frame(TestFrame()), config, &state, 1000, 0xc000020b);
  EXPECT_EQ(o.verdict, kLkNotAllowed);
  EXPECT_EQ(reply_of(o).flag, kLkFlagNotAllowed);
  EXPECT_EQ(receive(frame(TestFrame()), config, &state, 1000, 0xc000020a).verdict, kLkShutdown);
}

TEST(LkReceiver, FrameLengthAndPrintableText) {
  TestFrame s;
  std::vector<uint8_t> f = frame(s);
  EXPECT_EQ(lk_frame_wanted(f.data(), 10), kLkHeaderSize);
  // 88 header bytes plus the default 4 data bytes.
  EXPECT_EQ(lk_frame_wanted(f.data(), f.size()), 92u);
  s.data = std::string(300, 'x');
  f = frame(s);
  // The header is all there is at this point, yet it already tells 88 + 300.
  EXPECT_EQ(lk_frame_wanted(f.data(), kLkHeaderSize), 388u);
  // A DataLen beyond the request buffer is read only as far as the buffer goes.
  f[82] ^= 0xff;  // scrambled field: flip it to a large length
  EXPECT_EQ(lk_frame_wanted(f.data(), kLkHeaderSize), kLkRequestSize);

  // Newline, ESC and DEL each become a blank; printable bytes stay.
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
  // The template is written with mode 0600, and a second write does not replace it but returns
  // EEXIST.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(lk_write_settings_template(file), EEXIST);
  EXPECT_NE(lk_load_settings(file, &s).find("no password"), std::string::npos);
  // The template asks for the challenge: with a password filled in, it is required.
  std::string t = read_file(file);
  ASSERT_NE(t.find("\nPASSWORD=\n"), std::string::npos);
  t.replace(t.find("\nPASSWORD=\n"), 11, "\nPASSWORD=abc\n");
  write_file(file, t);
  ASSERT_EQ(lk_load_settings(file, &s), "");
  EXPECT_TRUE(s.challenge);
  EXPECT_TRUE(s.allowed.empty());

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
      {"[OrviSafeLK]\nPASSWORD=abc\nALLOW=\n", "", 38998, kPass, false},
      {"[OrviSafeLK]\nPASSWORD=abc\nPORTNUM=70000\n", "PORTNUM", 0, 0, false},
      {"[OrviSafeLK]\nPASSWORD=abc\nPORTNUM=12x\n", "PORTNUM", 0, 0, false},
      {"[OrviSafeLK]\nPASSWORD=abc\nADDRESS=peer.example\n", "ADDRESS", 0, 0, false},
      {"[OrviSafeLK]\nPASSWORD=abc\nALLOW=10.0.0.1, 10.0.0.0/40\n", "ALLOW", 0, 0, false},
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
      EXPECT_TRUE(s.allowed.empty()) << r.text;
    } else {
      EXPECT_NE(problem.find(r.problem), std::string::npos) << r.text << " -> " << problem;
    }
  }
  write_file(file, "[OrviSafeLK]\nPASSWORD=abc\nALLOW=192.0.2.10, 10.1.0.0/16\n");
  ASSERT_EQ(lk_load_settings(file, &s), "");
  ASSERT_EQ(s.allowed.size(), 2u);
  EXPECT_EQ(s.allowed[1].address, 0x0a010000u);
  EXPECT_EQ(s.allowed[1].mask, 0xffff0000u);
}

}  // namespace
