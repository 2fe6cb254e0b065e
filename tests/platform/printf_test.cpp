// printf into a string of the exact length, for every layer.
#include "platform/printf.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::platform {
namespace {

TEST(PrintfTest, FormatsToTheExactLength) {
  EXPECT_EQ(Printf("%s=%d", "n", 12), "n=12");
  EXPECT_EQ(Printf("%s", ""), "");
  std::string longText(10000, 'x');
  EXPECT_EQ(Printf("[%s]", longText.c_str()), "[" + longText + "]");
}

}  // namespace
}  // namespace hub::platform
