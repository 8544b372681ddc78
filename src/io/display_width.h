#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How wide UTF-8 text shows in a terminal's fixed-width columns, so that tables with
// names from the user's files (column names, paths) stay aligned: one column for most
// characters, two for East Asian wide ones and most emoji, none for combining marks and
// zero-width characters. A byte that is not valid UTF-8 counts one column.
std::size_t display_width(std::string_view text);

// `text` followed (pad_right) or preceded (pad_left) by spaces up to `width` columns;
// text already that wide is returned as it is.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);
