#include "io/number_text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <system_error>

const char* parse_number(const char* first, const char* last, double& value)
{
  if (first == last) return "is not a number";
  const char* start = (*first == '+') ? first + 1 : first;  // from_chars takes '-' but not '+'
  const char* digits = (*first == '-') ? first + 1 : start;
  if (digits == last || !(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.'))
    return "is not a number";  // also keeps out "inf", "nan" and a second sign
  const auto [end, ec] = std::from_chars(start, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return "is out of the range of a double";
  if (ec != std::errc() || end != last) return "is not a number";
  return nullptr;
}

const char* parse_field_number(const char* first, const char* last, double& value)
{
  if (first == last) return "is not a number";
  const bool signed_text = *first == '+' || *first == '-';
  const char* start = (*first == '+') ? first + 1 : first;  // from_chars takes '-' but not '+'
  const char* body = signed_text ? first + 1 : first;
  if (body == last) return "is not a number";
  const char lead = *body;
  const bool decimal = std::isdigit(static_cast<unsigned char>(lead)) || lead == '.';
  if (!decimal && lead != 'i' && lead != 'I') return "is not a number";  // keeps out "nan" and a second sign
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(start, last, parsed, std::chars_format::general);
  if (end != last) return "is not a number";
  if (ec == std::errc::result_out_of_range) {
    // from_chars gives no value out of range: strtod tells an underflow (a zero) from
    // an overflow (an infinity).
    const std::string text(first, last);
    if (std::strtod(text.c_str(), nullptr) != 0.0) return "is out of the range of a double";
    value = (*first == '-') ? -0.0 : 0.0;
    return nullptr;
  }
  if (ec != std::errc()) return "is not a number";
  value = parsed;
  return nullptr;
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
