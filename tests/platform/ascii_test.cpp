// The ASCII helpers every parser shares: one rule each, whatever layer reads.
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace hub::platform {
namespace {

// Both letter cases map to 10 through 15. The rejects sit just outside each range: '/' and ':'
// around the digits, '@' and '`' before A and a, and g and G past F. NUL and 0xFF are also
// rejected. The length 11 is given explicitly so the embedded NUL is kept.
TEST(AsciiTest, HexDigitsOfEitherCaseAndNothingElse) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexValue(digits[i]), values[i]) << digits[i];
  for (char c : std::string("gG/:@`~ \0\xFF", 11)) EXPECT_EQ(HexValue(c), -1) << static_cast<int>(c);
}

// Ids and counts typed at every tool: one whole number or none, never a
// different one by wrapping, a sign, blanks or an octal reading.
TEST(AsciiTest, AWholeNumberIsDigitsOnlyWithinItsBound) {
  struct Case {
    std::string text;
    uint64_t max;
    bool hex;
    std::optional<uint64_t> value;
  };
  // Overflow is refused rather than wrapped at either width: 4294969302 would wrap to 2006 in 32
  // bits, and 18446744073709551616 would wrap to 0 in 64. A leading zero followed by more digits
  // is refused, while a lone 0 is accepted.
  const Case cases[] = {{"0", UINT32_MAX, false, 0},
                        {"4294967295", UINT32_MAX, false, UINT32_MAX},
                        {"4294967296", UINT32_MAX, false, std::nullopt},
                        {"4294969302", UINT32_MAX, false, std::nullopt},
                        {"18446744073709551615", UINT64_MAX, false, UINT64_MAX},
                        {"18446744073709551616", UINT64_MAX, false, std::nullopt},
                        {"03726", UINT32_MAX, false, std::nullopt},
                        {"-1", UINT32_MAX, false, std::nullopt},
                        {"+1", UINT32_MAX, false, std::nullopt},
                        {" 1", UINT32_MAX, false, std::nullopt},
                        {"1 ", UINT32_MAX, false, std::nullopt},
                        {"", UINT32_MAX, false, std::nullopt},
                        {"0x10", UINT32_MAX, false, std::nullopt},
                        {"0x10", UINT32_MAX, true, 16},
                        {"0xFfFfFfFf", UINT32_MAX, true, UINT32_MAX},
                        {"0x100000000", UINT32_MAX, true, std::nullopt},
                        {"0x", UINT32_MAX, true, std::nullopt},
                        {"0xg", UINT32_MAX, true, std::nullopt},
                        {"10", 9, false, std::nullopt},
                        {"12", 12, true, 12}};
  // The 0x prefix is read only when hex is set, needs at least one digit after it, and takes
  // digits of either case. Plain digits such as 12 still read as decimal with hex set. The bound
  // is inclusive: 12 is within 12, while 10 is over 9.
  for (const Case& c : cases) EXPECT_EQ(ParseWholeNumber(c.text, c.max, c.hex), c.value) << c.text << " hex " << c.hex;
}

TEST(AsciiTest, TrimTakesAllAsciiWhiteSpaceAroundOnly) {
  struct Case {
    std::string in, out;
  };
  // All six ASCII blanks are stripped from both ends and interior ones stay. The UTF-8 no-break
  // space is two non-ASCII bytes and is kept.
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
  // Unlike ParseWholeNumber, this takes a minus sign and surrounding spaces, but only the space
  // character: "\t5" fails while " 42 " passes. "+1" fails, and 2147483648 is one past INT32_MAX.
  const Case cases[] = {{"0", true, 0},          {" 42 ", true, 42},   {"-7", true, -7},
                        {"2147483647", true, INT32_MAX}, {"2147483648", false, 0}, {"", false, 0},
                        {"   ", false, 0},       {"4 2", false, 0},    {"0x10", false, 0},
                        {"+1", false, 0},        {"12a", false, 0},    {"\t5", false, 0}};
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(ParseInt(c.in, v), c.ok) << c.in;
    // v is compared only on success, since the test fixes nothing about what a failed parse leaves
    // in it.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
}

TEST(AsciiTest, CaseChangesOnlyAsciiLetters) {
  struct Case {
    std::string in, lower, upper;
  };
  // The characters @ [ ` { sit just before and after A-Z and a-z, so an off-by-one range would
  // change them. In Été only the ASCII t changes case, and the two-byte É and é stay as they are.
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
