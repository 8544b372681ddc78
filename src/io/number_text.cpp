#include "io/number_text.h"

#include <cctype>
#include <charconv>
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
