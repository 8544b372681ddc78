#include "io/display_width.h"

#include <gtest/gtest.h>

TEST(DisplayWidth, CountsColumnsOnScreenNotBytes)
{
  struct width_case {
    const char* text;
    std::size_t width;
  };
  const width_case cases[] = {
      {"", 0},
      {"distance", 8},
      {"Gr\xC3\xB6\xC3\x9F" "e", 5},             // Größe: two 2-byte letters
      {"\xE2\x82\xAC" "5", 2},                   // €5: a 3-byte sign
      {"e\xCC\x81t\xC3\xA9", 3},                 // e + combining acute, t, é
      {"\xE8\xB7\x9D\xE9\x9B\xA2", 4},           // 距離: two wide characters
      {"\xF0\x9F\x9A\x80", 2},                   // a 4-byte emoji
      {"a\xE2\x80\x8B" "b", 2},                  // a zero-width space
      {"\xFF\xC3", 2},                           // bytes that start no character
      {"\xC3(", 2},                              // a lead byte without its continuation
      {"\xC0\xAF", 2},                           // an overlong '/': two bad bytes
      {"\xED\xA0\x80", 3},                       // a surrogate: three bad bytes
  };
  for (const width_case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(DisplayWidth, PadsToTheColumnsOnScreen)
{
  EXPECT_EQ(pad_right("Gr\xC3\xB6\xC3\x9F" "e", 8), "Gr\xC3\xB6\xC3\x9F" "e   ");
  EXPECT_EQ(pad_left("\xE8\xB7\x9D", 4), "  \xE8\xB7\x9D");
  EXPECT_EQ(pad_right("IBOSS_ADJUST", 5), "IBOSS_ADJUST");
  EXPECT_EQ(pad_left("", 3), "   ");
}
