#pragma once

#include <string>

// Numbers as text: the strict decimal parse of the data files and the shortest text
// that reads back to the same double, for every file this system writes.

// A decimal number in the "C" locale: an optional sign, digits with an optional point
// and fraction, an optional exponent; the whole of [first, last) must be used, and the
// value is the correctly rounded double of the text. Returns nullptr on success, or
// what is wrong with the text ("is not a number", "is out of the range of a double").
const char* parse_number(const char* first, const char* last, double& value);

// A number as a field of a delimited file may hold it: parse_number's decimal, or an
// infinity ("inf" or "infinity" in any case, after an optional sign), since R and
// pandas write them so. A decimal too small or too large for a double reads as its
// signed zero or infinity, as strtod gives it (whether a file may hold infinities is the
// reader's rule). Hex and "nan" are not numbers here. With `decimal` ',' the text's one
// comma is its decimal point and a '.' makes it no number; the value is the same bits
// as the text with a point. Returns nullptr on success, or what is wrong with the text.
const char* parse_field_number(const char* first, const char* last, double& value, char decimal = '.');

// Writes the shortest text that reads back to `value` (as to_chars gives it: "nan",
// "inf" and "-inf" for the values that are not finite) to `out`, which has room for
// 32 characters; returns the end.
char* format_number(double value, char* out);

// The same text appended to `text`, or returned.
void append_number(std::string& text, double value);
std::string number_text(double value);
