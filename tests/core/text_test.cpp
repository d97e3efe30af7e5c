/*
 * Pins down the text helpers at their edges: locating the first UTF-8 fault, replacing faulty
 * bytes with U+FFFD, joining paths, and taking a parent directory from the path text alone. Each
 * test feeds literal inputs to one helper and compares exact results.
 */
#include <gtest/gtest.h>

#include "utils/text.h"

using namespace starter;

namespace {

TEST(Utf8Test, FindsFirstFaultWithLength) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> index;  // nothing: valid
    std::optional<std::size_t> length;
  };
  // A length counts the bytes of the faulty piece; none means the text ended inside a sequence
  // that was valid so far. E2 82 at the end after "abc" gives index 3 and no length, but E2 82
  // followed by z gives length 2.
  const Case cases[] = {
      {"ascii", "hello", std::nullopt, std::nullopt},
      {"multibyte", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt, std::nullopt},
      {"lone continuation", "abcde\x80", 5, 1},
      {"bad lead", "\xFF", 0, 1},
      {"overlong", "\xC0\xAF", 0, 1},
      {"surrogate", "a\xED\xA0\x80", 1, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 1},
      {"cut off at end", "abc\xE2\x82", 3, std::nullopt},
      {"broken in middle", "\xE2\x82z", 0, 2},
      {"after long ascii run", std::string(20, 'a') + "\xFE", 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = find_utf8_fault(c.bytes);
    // Stops the test on a mismatch, so that *c.index below is never read while empty.
    ASSERT_EQ(fault.has_value(), c.index.has_value());
    if (!fault) continue;
    EXPECT_EQ(fault->valid_up_to, *c.index);
    EXPECT_EQ(fault->error_length, c.length);
  }
}

TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xE2\x82z", fffd + "z"},             // one subpart for the cut sequence
      {"\xF0\x80\x80", fffd + fffd + fffd},  // F0 80 is not a prefix of anything valid
      {"/home/\xC3", "/home/" + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(to_text_lossy(input), expected);
  }
}

TEST(PathTest, JoinsWithOneSeparator) {
  EXPECT_EQ(join_path("/home/u", ".local"), "/home/u/.local");
  EXPECT_EQ(join_path("/home/u/", ".local"), "/home/u/.local");
  EXPECT_EQ(join_path("/", ".local"), "/.local");
  EXPECT_EQ(join_path("", ".local"), ".local");
}

TEST(PathTest, TextualParent) {
  // Nothing and an empty parent differ: "java" has the parent "", while "" and "/" have none. A
  // trailing slash is not a component of its own, so "/opt/jdk/" gives "/opt".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/usr/bin/java", "/usr/bin"}, {"/usr/bin", "/usr"},  {"/usr", "/"},
      {"/", std::nullopt},           {"", std::nullopt},    {"java", ""},
      {"bin/java", "bin"},           {"/opt/jdk/", "/opt"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    const auto parent = textual_parent(path);
    ASSERT_EQ(parent.has_value(), expected.has_value());
    if (parent) {
      EXPECT_EQ(std::string(*parent), *expected);
    }
  }
}

}  // namespace
