// The ASCII helpers every parser shares: one rule each, whatever layer reads.
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::platform {
namespace {

TEST(AsciiTest, HexDigitsOfEitherCaseAndNothingElse) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexValue(digits[i]), values[i]) << digits[i];
  for (char c : std::string("gG/:@`~ \0\xFF", 11)) EXPECT_EQ(HexValue(c), -1) << static_cast<int>(c);
}

TEST(AsciiTest, TrimTakesAllAsciiWhiteSpaceAroundOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"", ""},
                        {" \t\r\n\v\f", ""},
                        {"  a b  ", "a b"},
                        {"\ta\r\n", "a"},
                        {"x\v", "x"},
                        {"\xC2\xA0name\xC2\xA0", "\xC2\xA0name\xC2\xA0"},  // a no-break space is not ASCII's
                        {"in\tside", "in\tside"}};
  for (const Case& c : cases) EXPECT_EQ(TrimWhitespace(c.in), c.out) << c.in;
}

TEST(AsciiTest, ParseIntTakesOneWholeNumberWithSpacesAround) {
  struct Case {
    std::string in;
    bool ok;
    int value;
  };
  const Case cases[] = {{"0", true, 0},          {" 42 ", true, 42},   {"-7", true, -7},
                        {"2147483647", true, INT32_MAX}, {"2147483648", false, 0}, {"", false, 0},
                        {"   ", false, 0},       {"4 2", false, 0},    {"0x10", false, 0},
                        {"+1", false, 0},        {"12a", false, 0},    {"\t5", false, 0}};
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(ParseInt(c.in, v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
}

TEST(AsciiTest, CaseChangesOnlyAsciiLetters) {
  struct Case {
    std::string in, lower, upper;
  };
  const Case cases[] = {{"", "", ""},
                        {"MiXeD.Mp3", "mixed.mp3", "MIXED.MP3"},
                        {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
                        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"}};  // UTF-8 bytes stay
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.in), c.lower) << c.in;
    EXPECT_EQ(AsciiUpper(c.in), c.upper) << c.in;
  }
}

}  // namespace
}  // namespace hub::platform
