// Cabinet extraction: the files land below the installation folder with their folders, the mail
// and web skips, and entries or planted links that would lead outside are refused.
#include "setup/cabinet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/test_root.h"

namespace {

// Little-endian: put16(0x1234) appends 0x34 then 0x12, and put32 does the same over four bytes.
void put16(std::string* s, uint16_t v) {
  s->push_back(char(v & 0xFF));
  s->push_back(char(v >> 8));
}
void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}

// An uncompressed cabinet of `files` (name, content), one folder, one data block per 32 KB.
std::string make_cab(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string data;
  // All contents form one uncompressed stream. An empty set still gets one byte, so at least one
  // data block is written.
  for (const auto& f : files) data += f.second;
  if (data.empty()) data = " ";
  std::string entries;
  uint32_t offset = 0;
  for (const auto& f : files) {
    put32(&entries, uint32_t(f.second.size()));
    // Each entry's offset is where its content starts in that stream: contents of 3 and 5 bytes
    // get offsets 0 and 3.
    put32(&entries, offset);
    put16(&entries, 0);       // folder 0
    put16(&entries, 0x5921);  // date
    put16(&entries, 0);       // time
    put16(&entries, 0x20);    // archive attribute
    entries += f.first;
    entries.push_back('\0');
    offset += uint32_t(f.second.size());
  }
  std::string blocks;
  uint16_t count = 0;
  // Cutting every 32768 bytes keeps each chunk size within its 16-bit fields. The first test's
  // 70017 bytes give chunks of 32768, 32768 and 4481, so count is 3.
  for (size_t at = 0; at < data.size(); at += 32768, ++count) {
    std::string chunk = data.substr(at, 32768);
    put32(&blocks, 0);  // no checksum
    put16(&blocks, uint16_t(chunk.size()));
    put16(&blocks, uint16_t(chunk.size()));
    blocks += chunk;
  }
  const uint32_t header = 36, folder = 8;
  // The entry table begins at 36 + 8 = 44, and the blocks follow the entries. The size written
  // below is data_at plus the blocks.
  const uint32_t files_at = header + folder, data_at = files_at + uint32_t(entries.size());
  std::string cab = "MSCF";
  put32(&cab, 0);
  put32(&cab, data_at + uint32_t(blocks.size()));
  put32(&cab, 0);
  put32(&cab, files_at);
  put32(&cab, 0);
  cab.push_back(3);
  cab.push_back(1);
  put16(&cab, 1);
  put16(&cab, uint16_t(files.size()));
  put16(&cab, 0);
  put16(&cab, 0);
  put16(&cab, 0);
  put32(&cab, data_at);
  put16(&cab, count);
  put16(&cab, 0);  // no compression
  // Header, entries, then blocks, in the order files_at and data_at assume.
  return cab + entries + blocks;
}

struct CabRig {
  // Declared first, because cab and dest are built from it during member initialization.
  TestRoot root;
  std::string cab = root / "test.cab";
  std::string dest = root / "opt/orvipro";
  // cab_extract needs `dest` to exist already.
  CabRig() { std::filesystem::create_directories(dest); }
  int extract(const std::vector<std::pair<std::string, std::string>>& files, CabOptions o = {},
              CabResult* r = nullptr) {
    // Each call rewrites the same cabinet file, so one rig can extract several sets in turn.
    write_file(cab, make_cab(files));
    return cab_extract(cab, dest, o, r);
  }
};

TEST(Cabinet, UnpacksFilesWithTheirFoldersAndModes) {
  CabRig rig;
  write_file(rig.dest + "/OrviProSv", "old program");
  CabResult r;
  // Mixes '\' and '/' separators, uses an ELF head to test the mode rule, and adds a 70000-byte
  // file that spans three blocks. The old OrviProSv must be replaced.
  ASSERT_EQ(rig.extract({{"OrviProSv", std::string("\x7f" "ELF new", 8)},
                         {"http\\jp\\Monitor.hqmx", "<html>"},
                         {"http/jp/common/a.css", "css"},
                         {"big.bin", std::string(70000, 'x')}},
                        {}, &r),
            0);
  EXPECT_EQ(r.files, 4);
  EXPECT_EQ(read_file(rig.dest + "/OrviProSv"), std::string("\x7f" "ELF new", 8));
  EXPECT_EQ(read_file(rig.dest + "/http/jp/Monitor.hqmx"), "<html>");
  EXPECT_EQ(read_file(rig.dest + "/http/jp/common/a.css"), "css");
  EXPECT_EQ(read_file(rig.dest + "/big.bin").size(), 70000u);
  struct stat st;
  ASSERT_EQ(stat((rig.dest + "/OrviProSv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((rig.dest + "/http/jp/Monitor.hqmx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No ".orvi-new" temporary may survive a successful extraction.
  for (const auto& e : std::filesystem::recursive_directory_iterator(rig.dest)) {
    EXPECT_EQ(e.path().filename().string().find(".orvi-new"), std::string::npos) << e.path();
  }
}

TEST(Cabinet, MailAndWebSkips) {
  CabRig rig;
  write_file(rig.dest + "/msmtp", "an old copy");
  CabOptions o;
  o.install_mail = false;
  o.install_web = false;
  CabResult r;
  // Three entries fall to the mail rule: msmtp, msmtp_COPYING.txt and tools\msmtprc. OrviProHttp
  // and http\jp\x.html fall to the web rule, leaving OrviProSv as the one file written.
  ASSERT_EQ(rig.extract({{"msmtp", "m"}, {"msmtp_COPYING.txt", "c"}, {"OrviProHttp", "h"},
                         {"http\\jp\\x.html", "x"}, {"tools\\msmtprc", "r"}, {"OrviProSv", "s"}},
                        o, &r),
            0);
  EXPECT_EQ(r.files, 1);
  EXPECT_EQ(r.skipped, 5);
  // The mail rule also deletes the existing msmtp; skipped folders such as http and tools are
  // never made.
  EXPECT_FALSE(std::filesystem::exists(rig.dest + "/msmtp"));  // the old copy went too
  EXPECT_FALSE(std::filesystem::exists(rig.dest + "/OrviProHttp"));
  EXPECT_FALSE(std::filesystem::exists(rig.dest + "/http"));
  EXPECT_FALSE(std::filesystem::exists(rig.dest + "/tools/msmtprc"));
  EXPECT_TRUE(std::filesystem::exists(rig.dest + "/OrviProSv"));
}

TEST(Cabinet, NamesOutsideTheFolderAreRefused) {
  // Covers "..", absolute names with either separator, empty and "." parts, a drive letter and a
  // trailing "..".
  const char* bad[] = {"../evil", "..\\evil", "/etc/evil", "\\evil", "a/../../evil", "a//b", "./a",
                       "C:\\evil", "a/.."};
  for (const char* name : bad) {
    CabRig rig;
    CabResult r;
    // ok.txt is written first. The bad entry then stops the pass with EXDEV, and nothing lands
    // above dest.
    EXPECT_EQ(rig.extract({{"ok.txt", "fine"}, {name, "evil"}}, {}, &r), EXDEV) << name;
    EXPECT_FALSE(std::filesystem::exists(rig.root / "opt/evil")) << name;
    EXPECT_FALSE(std::filesystem::exists(rig.root / "evil")) << name;
  }
  std::string rel;
  EXPECT_TRUE(cab_entry_name_ok("http\\jp\\a.html", &rel));
  EXPECT_EQ(rel, "http/jp/a.html");
}

TEST(Cabinet, PlantedLinksAreNotFollowed) {
  CabRig rig;
  std::filesystem::create_directories(rig.root / "elsewhere");
  // A folder of the installation replaced by a link to another folder: nothing is written there.
  std::filesystem::create_directory_symlink(rig.root / "elsewhere", rig.dest + "/http");
  CabResult r;
  // Opening the linked http folder with O_NOFOLLOW fails before any temporary file is made.
  EXPECT_EQ(rig.extract({{"http\\x.html", "x"}}, {}, &r), ELOOP);
  EXPECT_TRUE(std::filesystem::is_empty(rig.root / "elsewhere"));

  // A link at a file's name is replaced by the file; its target stays untouched.
  std::filesystem::remove(rig.dest + "/http");
  write_file(rig.root / "elsewhere/target", "keep");
  std::filesystem::create_symlink(rig.root / "elsewhere/target", rig.dest + "/OrviProSv");
  // The file is renamed over the link itself, so the link is gone and its target still reads
  // "keep".
  ASSERT_EQ(rig.extract({{"OrviProSv", "new"}}), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(rig.dest + "/OrviProSv"));
  EXPECT_EQ(read_file(rig.dest + "/OrviProSv"), "new");
  EXPECT_EQ(read_file(rig.root / "elsewhere/target"), "keep");

  // The installation folder itself as a link.
  std::filesystem::create_directory_symlink(rig.root / "elsewhere", rig.root / "linked");
  write_file(rig.cab, make_cab({{"a", "a"}}));
  // A null result exercises the local scratch in cab_extract.
  EXPECT_EQ(cab_extract(rig.cab, rig.root / "linked", {}, nullptr), ELOOP);
}

TEST(Cabinet, UnreadableCabinet) {
  CabRig rig;
  // Starts like make_cab's output but holds nothing more; it must give EIO, while a missing
  // cabinet gives ENOENT.
  write_file(rig.cab, "MSCF but nothing more");
  CabResult r;
  EXPECT_EQ(cab_extract(rig.cab, rig.dest, {}, &r), EIO);
  EXPECT_EQ(cab_extract(rig.root / "none.cab", rig.dest, {}, &r), ENOENT);
}

}  // namespace
