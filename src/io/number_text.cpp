#include "io/number_text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

// The one parse behind both: an optional sign, then a decimal (or, with `infinities`,
// "inf"/"infinity" in any case), the whole text used, the correctly rounded double.
// With `strtod_range`, a decimal too small or too large for a double is its signed zero
// or infinity; without, it is out of range.
const char* parse_decimal(const char* first, const char* last, double& value, bool infinities, bool strtod_range)
{
  if (first == last) return "is not a number";
  const char* start = (*first == '+') ? first + 1 : first;  // from_chars takes '-' but not '+'
  const char* body = (*first == '+' || *first == '-') ? first + 1 : first;
  if (body == last) return "is not a number";
  const char lead = *body;
  const bool decimal = std::isdigit(static_cast<unsigned char>(lead)) || lead == '.';
  if (!decimal && !(infinities && (lead == 'i' || lead == 'I')))
    return "is not a number";  // keeps out "nan", a second sign and, without infinities, "inf"
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(start, last, parsed, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (!strtod_range) return "is out of the range of a double";
    if (end != last) return "is not a number";
    // from_chars gives no value out of range: strtod's is the signed zero of an
    // underflow or the signed infinity of an overflow.
    value = std::strtod(std::string(first, last).c_str(), nullptr);
    return nullptr;
  }
  if (ec != std::errc() || end != last) return "is not a number";
  value = parsed;
  return nullptr;
}

}  // namespace

const char* parse_number(const char* first, const char* last, double& value)
{
  return parse_decimal(first, last, value, false, false);
}

const char* parse_field_number(const char* first, const char* last, double& value, char decimal)
{
  if (decimal == '.') return parse_decimal(first, last, value, true, true);
  // The text with its comma made the point: on the stack unless it is long.
  const std::size_t size = static_cast<std::size_t>(last - first);
  char small[64];
  std::string large;
  char* text = small;
  if (size > sizeof small) {
    large.resize(size);
    text = large.data();
  }
  bool comma = false;
  for (std::size_t i = 0; i < size; ++i) {
    char c = first[i];
    if (c == '.' || (c == ',' && comma)) return "is not a number";
    if (c == ',') {
      comma = true;
      c = '.';
    }
    text[i] = c;
  }
  return parse_decimal(text, text + size, value, true, true);
}

char* format_number(double value, char* out) { return std::to_chars(out, out + 32, value).ptr; }

void append_number(std::string& text, double value)
{
  char digits[32];
  text.append(digits, format_number(value, digits));
}

std::string number_text(double value)
{
  std::string text;
  append_number(text, value);
  return text;
}
