/*
 * Checks the text, colour and logging helpers against literal expected values, and float text also
 * by parsing it back. The logger is judged by its return value alone; what it prints is not
 * captured.
 */
#include "base_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

TEST(FloatText, IsTheShortestTextThatReadsBack) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"}, {2.0f, "2"}, {-0.5f, "-0.5"}, {0.0f, "0"}, {1e-7f, "1e-07"}, {16777216.0f, "16777216"},
      {1.0f / 3.0f, "0.33333334"}, {std::numeric_limits<float>::infinity(), "inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::FloatText(c.value), c.text);
  }
  // Every float reads back exactly.
  for (float v : {0.1f, 3.14159265f, 1e30f, -7.5e-12f, 123456.789f, std::nextafter(1.0f, 2.0f)}) {
    // Exact equality is intended: the shortest text must still pick out one float, even for 1.0's
    // nearest neighbour above.
    EXPECT_EQ(std::strtof(base::FloatText(v).c_str(), nullptr), v);
  }
}

TEST(FloatLiteral, AlwaysReadsAsAFloat) {
  EXPECT_EQ(base::FloatLiteral(2.0f), "2.0");
  EXPECT_EQ(base::FloatLiteral(0.5f), "0.5");
  EXPECT_EQ(base::FloatLiteral(-4.0f), "-4.0");
  EXPECT_EQ(base::FloatLiteral(1e-7f), "1e-07");
}

TEST(HexText, HasEightUpperCaseDigits) {
  // Lower-case digits in the literal make the upper-casing visible; the zero below shows the
  // padding.
  EXPECT_EQ(base::HexText(0xFF00abcdu), "0xFF00ABCD");
  EXPECT_EQ(base::HexText(0), "0x00000000");
}

TEST(ColorFromPacked, DividesEachByteBy255) {
  // Alpha is the top byte, 0x80 = 128, yet comes last in the result.
  const std::array<float, 4> c = base::ColorFromPacked(0x80FF0033u);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 51.0f / 255.0f);
  EXPECT_EQ(c[3], 128.0f / 255.0f);
}

TEST(LogOnce, WritesEachMessageOnce) {
  base::LogOnce log("quil: test");
  EXPECT_TRUE(log("a"));
  EXPECT_FALSE(log("a"));
  EXPECT_TRUE(log("b"));
}

}  // namespace
