#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/settings.h"

// The values of the settings a host names, read for the layer's own functions: each
// leaves `out` alone when the setting is absent, and returns the problem of a value
// of the wrong kind or out of its range (with the setting in braces), "" otherwise.

// One or more words.
std::string words_of(const host_settings& settings, std::string_view name, std::vector<std::string>& out);

// One word, one of `allowed` when they are given.
std::string word_of(const host_settings& settings, std::string_view name, std::optional<std::string>& out,
                    const std::vector<std::string>& allowed = {});

// One number (several with `several`), each checked against range_of(name) when the
// setting is a whole number.
std::string numbers_of(const host_settings& settings, std::string_view name, std::vector<double>& out,
                       bool several);

// A flag.
std::string flag_of(const host_settings& settings, std::string_view name, std::optional<bool>& out);
