// SETUP.INF parsing: sections, keys, [InitParm] lines and their defaults, the 20480-byte cut.
#include "setup/setup_inf.h"

#include <gtest/gtest.h>

#include "platform/test_root.h"

namespace {

TEST(SetupInf, ReadsAppKeysInAnyCaseAndStopsAtEnd) {
  SetupInf inf;
  // A comment line, an empty line and leading blanks before "[app]" and "APPNAME" are all passed
  // over; "[Whatever]" follows "[END]", so the result stays kInfOk.
  ASSERT_EQ(setup_inf_parse("; comment\r\n"
                            "\r\n"
                            "   [app]\r\n"
                            "  APPNAME=OrviSafe Pro\r\n"
                            "defdir = orvipro \r\n"
                            "CabFile=orvipro.cab\r\n"
                            "WebPort=38901\r\n"
                            "ExitAfterSetup=yes\r\n"
                            "ShowSubDirCreateStats=No\r\n"
                            "NoSuchKey=1\r\n"
                            "a line without an equals sign\r\n"
                            "[END]\r\n"
                            "[Whatever]\r\n"
                            "ProductName=after the end\r\n",
                            &inf),
            kInfOk);
  EXPECT_EQ(inf.AppName, "OrviSafe Pro");
  EXPECT_EQ(inf.DefDir, "orvipro");
  EXPECT_EQ(inf.CabFile, "orvipro.cab");
  EXPECT_EQ(inf.WebPort, 38901);
  EXPECT_TRUE(inf.ExitAfterSetup);
  // "No" starts with 'N', so the flag is false.
  EXPECT_FALSE(inf.ShowSubDirCreateStats);
  // ProductName appears only after [END], so it stays empty.
  EXPECT_EQ(inf.ProductName, "");
  EXPECT_EQ(inf.DisplayName, "Kanbel Installer");  // default
}

TEST(SetupInf, InitParmLinesTable) {
  struct Case {
    const char* line;
    const char* name;
    long want;
  } cases[] = {
      {"delay1,30", "delay1", 30},
      {"  delay2 , 45 ,ignored,fields", "delay2", 45},
      {"DELAY3,7", "delay3", 7},            // names compare without letter case
      {"delay4", "delay4", 1},              // no comma: not a valid line, the default stays
      {"delay0,", "delay0", 10},            // no number
      {"interval,12x", "interval", 60},     // not a number
      {"vout_low,-5", "vout_low", -5},
      {"EnableWlog,1", "EnableWlog", 1},    // a name with no default is present once named
      {"unknown,5", "unknown", -999},       // an unknown name is ignored
  };
  for (const Case& c : cases) {
    SetupInf inf;
    // Each case starts from a fresh SetupInf holding a single [InitParm] line.
    ASSERT_EQ(setup_inf_parse(std::string("[InitParm]\r\n") + c.line + "\r\n", &inf), kInfOk) << c.line;
    auto it = inf.InitParm.find(c.name);
    // -999 marks a name absent from InitParm, which is what the unknown name expects.
    long got = it == inf.InitParm.end() ? -999 : it->second;
    EXPECT_EQ(got, c.want) << c.line;
  }
  SetupInf inf;
  // Empty text yields the defaults alone.
  setup_inf_parse("", &inf);
  EXPECT_EQ(inf.InitParm.at("delay3"), 120);
  EXPECT_EQ(inf.InitParm.at("life_error"), 3);
  EXPECT_EQ(inf.InitParm.count("wlog_max"), 0u);  // file only
}

TEST(SetupInf, UnknownSectionEndsWithResult3) {
  SetupInf inf;
  EXPECT_EQ(setup_inf_parse("[App]\r\nAppName=x\r\n[Other]\r\nDefDir=y\r\n", &inf), kInfBadSection);
  EXPECT_EQ(inf.AppName, "x");
  EXPECT_EQ(inf.DefDir, "");
  // A line starting with '[' is a head even without ']', and since it matches none the parse ends;
  // the parse resets inf first.
  EXPECT_EQ(setup_inf_parse("[App\r\n", &inf), kInfBadSection);
}

TEST(SetupInf, OnlyTheFirst20480BytesCount) {
  std::string head = "[App]\r\n";
  // The filler is 20480 - 7 - 12 = 20461 bytes, so the 12 bytes of "\r\nAppName=ab" end exactly at
  // kSetupInfMaxBytes; the cut leaves "AppName=ab" as the last line and DefDir beyond it.
  std::string filler(kSetupInfMaxBytes - head.size() - 12, ';');
  // "AppName=abc" ends exactly at the limit; the line after it is beyond.
  std::string text = head + filler + "\r\nAppName=ab" + "cdef\r\nDefDir=late\r\n";
  TestRoot root;
  write_file(root / "SETUP.INF", text);
  SetupInf inf;
  // The file goes through setup_inf_read, so its read loop and the parse cut are both exercised.
  ASSERT_EQ(setup_inf_read(root / "SETUP.INF", &inf), kInfOk);
  EXPECT_EQ(inf.AppName, "ab");
  EXPECT_EQ(inf.DefDir, "");
  // A path that cannot be opened gives kInfMissing.
  EXPECT_EQ(setup_inf_read(root / "missing.inf", &inf), kInfMissing);
  std::filesystem::create_directories(root / "dir.inf");
  // A directory opens but fails the regular-file check, which also gives kInfMissing.
  EXPECT_EQ(setup_inf_read(root / "dir.inf", &inf), kInfMissing);
}

}  // namespace
