/*
 * Doubles inner quotes and wraps the text: a"b becomes "a""b"; plain text passes unchanged.
 */
#include "io/csv_field.h"

std::string csv_field(const std::string& text)
{
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}
