// Which log file names the settings page may store: a table of names against a prepared data
// folder (its subfolders with the owners and modes that matter, links, a FIFO, logs of each kind
// and files that are no logs), and a table of texts for the text logs' form.
#include "web/log_name_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/test_root.h"
#include "service/binary_log.h"

namespace {

// Builds a whole binary log of one record: the header with the log text and `record_size`, then
// `record_size` filler bytes. The record size alone tells the kinds apart, so kDataRecordSize and
// kEventRecordSize give the data and event logs that the checks must not confuse.
std::string binary_log(uint32_t record_size) {
  LogFileHeader h{};
  memcpy(h.text, kLogHeaderText, sizeof h.text);
  h.recordSize = record_size;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(record_size, 'r');
}

// A program-log text in the accepted form: the separator line, then lines that open with the time
// prefix (the hour may be space-padded) and end in CR LF. The TextLogForm table expects it to pass
// as ours.
const std::string kTextLog =
    "------------------------------\n26/01/02  3:04:05|OrviSafePro Start\r\n"
    "26/01/02 13:04:06|CONTROL_CHGLOG(3)\r\n";

TEST(LogNameCheck, FoldersAndFiles) {
  TestRoot root;
  const std::string data = root / "data";
  // Only root can give a folder to another owner, and the folders made below belong to whoever
  // runs the test, so rows that need root-owned folders are skipped otherwise.
  const bool as_root = geteuid() == 0;
  std::filesystem::create_directories(data);
  // create_directories takes no mode and leaves whatever the umask gives, so chmod sets the exact
  // group and other bits each case depends on.
  auto folder = [&](const std::string& name, mode_t mode) {
    std::filesystem::create_directories(data + "/" + name);
    chmod((data + "/" + name).c_str(), mode);
  };
  // Each folder breaks one rule: group write, others write, sticky and world-writable, and another
  // owner. When not run as root, "stranger" stays the tester's, which is still not root's, so it
  // is refused either way.
  folder("sub", 0755);
  folder("group", 0775);
  folder("others", 0757);
  folder("sticky", 01777);
  folder("stranger", 0755);
  if (as_root) {
    EXPECT_EQ(chown((data + "/stranger").c_str(), 65534, 65534), 0);
  }
  // A link to an accepted folder: a path through it is refused although its target would pass.
  std::filesystem::create_directory_symlink(data + "/sub", data + "/linked");
  write_file(data + "/data.dat", binary_log(kDataRecordSize));
  write_file(data + "/event.dat", binary_log(kEventRecordSize));
  write_file(data + "/program.log", kTextLog);
  write_file(data + "/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  write_file(data + "/empty", "");
  // Only the ".tmp" sibling exists and holds no log, so "fresh.dat" is refused even though that
  // name itself is absent.
  write_file(data + "/fresh.dat.tmp", "not ours");
  // A link to a valid data log, refused because the name is not a regular file.
  std::filesystem::create_symlink(data + "/data.dat", data + "/link.dat");
  ASSERT_EQ(mkfifo((data + "/fifo").c_str(), 0600), 0);
  write_file(data + "/sub/data.dat", binary_log(kDataRecordSize));

  // In the table a doubled slash is accepted while "." and ".." parts are not. A name ending in
  // "/" has no file part and is a folder refusal. The rows under /etc and /dev rely on the host's
  // own folders.
  const struct {
    std::string name;
    LogNameKind kind;
    LogNameVerdict expected;
    bool needs_root;  // the folders made here belong to root only when the test runs as root
  } rows[] = {
      {"", kLogNameData, kLogNameOk, false},
      {data + "/new.dat", kLogNameData, kLogNameOk, false},
      {data + "//new.dat", kLogNameData, kLogNameOk, false},
      {data + "/data.dat", kLogNameData, kLogNameOk, false},
      {data + "/event.dat", kLogNameEvent, kLogNameOk, false},
      {data + "/program.log", kLogNameText, kLogNameOk, false},
      {data + "/sub/data.dat", kLogNameData, kLogNameOk, true},
      {data + "/sub/new.log", kLogNameText, kLogNameOk, true},
      {"/etc/orvipro-no-such.log", kLogNameText, kLogNameOk, false},
      // Folders.
      {"datalog.dat", kLogNameData, kLogNameFolder, false},
      {data + "/../data/new.dat", kLogNameData, kLogNameFolder, false},
      {data + "/./new.dat", kLogNameData, kLogNameFolder, false},
      {data + "/group/new.dat", kLogNameData, kLogNameFolder, false},
      {data + "/others/new.dat", kLogNameData, kLogNameFolder, false},
      {data + "/sticky/new.dat", kLogNameData, kLogNameFolder, false},
      {data + "/stranger/new.dat", kLogNameData, kLogNameFolder, false},
      {data + "/linked/data.dat", kLogNameData, kLogNameFolder, false},
      {data + "/missing/new.dat", kLogNameData, kLogNameFolder, false},
      {root / "elsewhere.dat", kLogNameData, kLogNameFolder, false},
      {"/tmp/orvipro.log", kLogNameText, kLogNameFolder, false},
      {"/dev/shm/orvipro.log", kLogNameText, kLogNameFolder, false},
      {data + "/", kLogNameData, kLogNameFolder, false},
      // Files that are not a log of that kind.
      {data + "/data.dat", kLogNameEvent, kLogNameFile, false},
      {data + "/event.dat", kLogNameData, kLogNameFile, false},
      {data + "/program.log", kLogNameData, kLogNameFile, false},
      {data + "/data.dat", kLogNameText, kLogNameFile, false},
      {data + "/passwd", kLogNameText, kLogNameFile, false},
      {data + "/empty", kLogNameText, kLogNameFile, false},
      {data + "/empty", kLogNameData, kLogNameFile, false},
      {data + "/link.dat", kLogNameData, kLogNameFile, false},
      {data + "/fifo", kLogNameText, kLogNameFile, false},
      {data + "/sub", kLogNameData, kLogNameFile, false},
      {data + "/fresh.dat", kLogNameData, kLogNameFile, false},
      {"/etc/passwd", kLogNameText, kLogNameFile, false},
      {"/dev/null", kLogNameText, kLogNameFile, false},
  };
  for (const auto& r : rows) {
    if (r.needs_root && !as_root) continue;
    EXPECT_EQ(log_name_check(r.name, data, r.kind), r.expected) << r.name << " kind " << r.kind;
  }
  // Without a data folder only folders of root's remain.
  EXPECT_EQ(log_name_check(data + "/new.dat", "", kLogNameData), kLogNameFolder);
  // The name under the data folder, accepted while that folder is configured, is refused once it
  // is not. A new name under /etc still passes when "/" and "/etc" are root's alone.
  EXPECT_EQ(log_name_check("/etc/orvipro-no-such.log", "", kLogNameText), kLogNameOk);
}

TEST(LogNameCheck, TextLogForm) {
  // The NUL row passes an explicit length of 22, so the string keeps the trailing NUL at which a C
  // string would end. The too-large row is a 21-byte line plus 1000 * 1024 filler bytes, just over
  // the limit.
  const struct {
    const char* name;
    std::string text;
    bool ours;
  } rows[] = {
      {"start of a log", kTextLog, true},
      {"separator only", "------------------------------\n", true},
      {"wrapped between CR and LF", "\n26/01/02 13:04:06|x\r\n", true},
      {"wrapped inside a line", "cond line\r\n26/01/02 13:04:06|x\r\nmore\r\n", true},
      {"no line of ours", "some text\r\nmore text\r\n", false},
      {"bare line feeds", "26/01/02 13:04:06|x\nabc\n", false},
      {"a NUL byte", std::string("26/01/02 13:04:06|x\r\n\0", 22), false},
      {"empty", "", false},
      {"prefix without bar", "26/01/02 13:04:06 x\r\n", false},
      {"too large", "26/01/02 13:04:06|x\r\n" + std::string(1000 * 1024, 'a'), false},
  };
  for (const auto& r : rows) EXPECT_EQ(log_text_form(r.text), r.ours) << r.name;
}

}  // namespace
