/*
 * Measures the terminal columns of UTF-8 text by walking it one code point at a time and looking
 * each up in two range tables. Decoding has no failure result: a byte that starts no valid
 * sequence is stepped over alone as one column, so the walk moves on at least one byte a turn. The
 * padding functions fill up to a width by that measure, not by the byte count, and leave wider
 * text uncut.
 */
#include "io/display_width.h"

#include <cstdint>

namespace {

struct code_range {
  std::uint32_t first, last;
};

// Combining marks, zero-width spaces and joiners, variation selectors.
constexpr code_range zero_width[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters, and the emoji blocks.
constexpr code_range double_width[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool in(const code_range (&ranges)[N], std::uint32_t code)
{
  for (const code_range& r : ranges)
    if (code >= r.first && code <= r.last) return true;
  return false;
}

// The code point that starts at text[at] and its length in bytes; a byte that starts
// no valid sequence is one character of its own.
std::uint32_t next_code(std::string_view text, std::size_t at, std::size_t& length)
{
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  // 0xC0 and 0xC1 could start only overlong forms, and bytes above 0xF4 only codes past 0x10FFFF,
  // so they stand alone like ASCII and stray continuation bytes.
  const std::size_t extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                            : lead >= 0xE0 && lead <= 0xEF ? 2
                            : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                         : 0;
  if (extra == 0 || at + extra >= text.size()) return lead;
  // The shifted mask keeps the lead's payload bits. E4 B8 AD: 0xE4 & 0x0F is 4, then 0x138, then
  // 0x4E2D.
  std::uint32_t code = lead & (0x3F >> extra);
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return lead;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return lead;
  // Set only here, so the earlier returns leave length at 1 and decoding resumes at the very next
  // byte.
  length = extra + 1;
  return code;
}

}  // namespace

std::size_t display_width(std::string_view text)
{
  std::size_t width = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const std::uint32_t code = next_code(text, at, length);
    if (length == 1) {
      ++width;
      continue;
    }
    // Zero width is tested first because the tables overlap: 0x3099 lies in both and must count
    // none.
    width += in(zero_width, code) ? 0 : in(double_width, code) ? 2 : 1;
  }
  return width;
}

std::string pad_right(std::string_view text, std::size_t width)
{
  const std::size_t shown = display_width(text);
  std::string out(text);
  // The test also keeps the unsigned subtraction from wrapping.
  if (shown < width) out.append(width - shown, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width)
{
  const std::size_t shown = display_width(text);
  std::string out(shown < width ? width - shown : 0, ' ');
  return out.append(text);
}
