// Request text handling: query decoding, the UTF-8 to CP932 conversion, entry lists, Base64, and
// the page and content-type tables.
#include "web/web_text.h"

#include <gtest/gtest.h>

#include "web/web_server.h"

namespace {

// The expected value is a std::string so the NUL row keeps its two bytes; the rows cover both
// cut-off "%" cases, a kept invalid escape and empty input.
TEST(WebText, QueryDecoding) {
  struct {
    const char* in;
    std::string out;
  } rows[] = {
      {"a+b", "a b"},     {"%41%42", "AB"},   {"x%4", "x"},      {"x%", "x"},
      {"%zz1", "%zz1"},   {"%00a", std::string("\0a", 2)},       {"", ""},
  };
  for (auto& r : rows) EXPECT_EQ(web_url_decode_query(r.in), r.out) << r.in;
  EXPECT_EQ(web_url_decode(std::string(5000, 'a'), kEntryValueMax).size(), kEntryValueMax);
}

TEST(WebText, Utf8ToCp932) {
  // "あ" (E3 81 82) becomes 82 A0; bytes that are no three-byte sequence pass unchanged.
  EXPECT_EQ(web_utf8_to_cp932("x\xE3\x81\x82y"), "x\x82\xA0y");
  // Only two bytes, too short for a three-byte sequence, so both pass unchanged.
  EXPECT_EQ(web_utf8_to_cp932("\xE3\x81"), "\xE3\x81");
  // 0x41 is no continuation byte, so the lead byte is copied alone.
  EXPECT_EQ(web_utf8_to_cp932("\xE3\x41\x82"), "\xE3\x41\x82");
  EXPECT_EQ(web_utf8_to_cp932("abc"), "abc");
  // A long run of lead bytes with no continuation bytes: every byte must be copied.
  std::string big(100000, '\xE3');
  EXPECT_EQ(web_utf8_to_cp932(big), big);
}

TEST(WebText, Entries) {
  // The empty part between "b" and "c" is skipped, leaving five entries; "=z" gives an empty name
  // and "d=" an empty value with has_value set.
  auto e = web_split_entries("a=1&b&&c=x%20y&=z&d=");
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].name, "a");
  EXPECT_EQ(e[0].value, "1");
  EXPECT_FALSE(e[1].has_value);
  EXPECT_EQ(e[2].value, "x y");
  EXPECT_EQ(e[3].name, "");
  EXPECT_TRUE(e[4].has_value);
  EXPECT_EQ(*web_entry_value(e, "c"), "x y");
  // "b" exists but has no "=", so the lookup gives nullptr.
  EXPECT_EQ(web_entry_value(e, "b"), nullptr);
}

TEST(WebText, Base64) {
  std::string out;
  EXPECT_TRUE(web_base64_decode("YWRtaW46c2VjcmV0", &out));
  EXPECT_EQ(out, "admin:secret");
  EXPECT_TRUE(web_base64_decode("YQ==", &out));
  EXPECT_EQ(out, "a");
  EXPECT_TRUE(web_base64_decode("YQ", &out));
  EXPECT_EQ(out, "a");
  for (const char* bad : {"Y", "Y===", "YW=R", "YW R", "YW\x80R"})
    EXPECT_FALSE(web_base64_decode(bad, &out)) << bad;
  EXPECT_TRUE(web_equal_constant_time("abc", "abc"));
  EXPECT_FALSE(web_equal_constant_time("abc", "abd"));
  EXPECT_FALSE(web_equal_constant_time("abc", "abcd"));
}

TEST(WebTables, PagesAndTypes) {
  // Lookup is exact and case-sensitive: the empty path and "Monitor" give 10, "monitor" and
  // "Monitor.hqmx" give 0.
  EXPECT_EQ(web_page_number(""), 10);
  EXPECT_EQ(web_page_number("Monitor"), 10);
  EXPECT_EQ(web_page_number("monitor"), 0);
  EXPECT_EQ(web_page_number("Monitor.hqmx"), 0);
  EXPECT_EQ(web_page_number("LogOff"), 63);
  struct {
    const char* name;
    const char* type;
    bool logged;
  } rows[] = {{"a.HTM", "text/html", true},       {"x.png", "image/x-png", false},
              {"d.csv", "application/force-download", true},
              {".css", "text/html", false},       {"noext", "text/html", false},
              {"s.js", "application/javascript", false}};
  for (auto& r : rows) {
    // Starting from the opposite of the expected flag proves web_content_type writes it.
    bool logged = !r.logged;
    EXPECT_STREQ(web_content_type(r.name, &logged), r.type) << r.name;
    EXPECT_EQ(logged, r.logged) << r.name;
  }
  EXPECT_EQ(web_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
