#include "io/number_text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

// The one parse behind both: an optional sign, then a decimal (or, with `infinities`,
// "inf"/"infinity" in any case), the whole text used, the correctly rounded double.
// A decimal too small for a double is its signed zero with `underflow_to_zero`, else
// out of range like one too large.
const char* parse_decimal(const char* first, const char* last, double& value, bool infinities, bool underflow_to_zero)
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
    if (!underflow_to_zero) return "is out of the range of a double";
    if (end != last) return "is not a number";
    // from_chars gives no value out of range: strtod tells an underflow (a zero) from
    // an overflow (an infinity).
    if (std::strtod(std::string(first, last).c_str(), nullptr) != 0.0) return "is out of the range of a double";
    value = (*first == '-') ? -0.0 : 0.0;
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

const char* parse_field_number(const char* first, const char* last, double& value)
{
  return parse_decimal(first, last, value, true, true);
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
