#include "io/delimited_dialect.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "io/number_text.h"
#include "numerics/data.h"

namespace {

constexpr std::size_t sample_lines = 100;

// Blanks that pad a field: ' ', and '\t' unless it separates fields.
bool is_pad(char c, char separator) { return c == ' ' || (c == '\t' && separator != '\t'); }

// Blanks between fields of the whitespace dialect.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view without_cr(std::string_view line)
{
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool only_blanks(std::string_view line)
{
  return std::all_of(line.begin(), line.end(), [](char c) { return is_blank(c); });
}

// One field as a line holds it: the text between its quotes or its trimmed text.
struct raw_field {
  std::string_view text;
  bool quoted = false;
  bool escaped = false;  // holds a doubled quote
};

// Splits a line into raw fields; returns nullptr or the problem of field *problem_field.
// Broken quoting still yields a field for each separator seen, so that counting is lenient.
const char* split_raw(std::string_view line, char separator, std::vector<raw_field>& out, int* problem_field)
{
  out.clear();
  const char* problem = nullptr;
  const char* p = line.data();
  const char* const end = p + line.size();
  auto note = [&](const char* what) {
    if (!problem) {
      problem = what;
      if (problem_field) *problem_field = static_cast<int>(out.size());
    }
  };
  // A quoted field from its opening quote at p: fills f, returns the byte after the closing quote.
  auto quoted = [&](raw_field& f) {
    const char* q = p + 1;
    f.quoted = true;
    while (q < end) {
      if (*q == '"') {
        if (q + 1 < end && q[1] == '"') {
          f.escaped = true;
          q += 2;
          continue;
        }
        break;
      }
      ++q;
    }
    f.text = std::string_view(p + 1, static_cast<std::size_t>(q - (p + 1)));
    if (q == end) {
      note("a quoted field is not closed on its line");
      return end;
    }
    return q + 1;
  };

  if (separator == ' ') {
    for (;;) {
      while (p < end && is_blank(*p)) ++p;
      if (p == end) break;
      raw_field f;
      if (*p == '"') {
        p = quoted(f);
        if (p < end && !is_blank(*p)) {
          note("text follows the closing quote of a quoted field");
          while (p < end && !is_blank(*p)) ++p;
        }
      } else {
        const char* start = p;
        while (p < end && !is_blank(*p)) ++p;
        f.text = std::string_view(start, static_cast<std::size_t>(p - start));
      }
      out.push_back(f);
    }
    return problem;
  }

  for (;;) {
    while (p < end && is_pad(*p, separator)) ++p;
    raw_field f;
    if (p < end && *p == '"') {
      p = quoted(f);
      while (p < end && is_pad(*p, separator)) ++p;
      if (p < end && *p != separator) {
        note("text follows the closing quote of a quoted field");
        while (p < end && *p != separator) ++p;
      }
    } else {
      const char* start = p;
      while (p < end && *p != separator) ++p;
      const char* stop = p;
      while (stop > start && is_pad(stop[-1], separator)) --stop;
      f.text = std::string_view(start, static_cast<std::size_t>(stop - start));
    }
    out.push_back(f);
    if (p == end) break;
    ++p;  // past the separator: another field follows, perhaps an empty one
  }
  return problem;
}

std::string unquoted(const raw_field& f)
{
  if (!f.escaped) return std::string(f.text);
  std::string text;
  for (std::size_t i = 0; i < f.text.size(); ++i) {
    text += f.text[i];
    if (f.text[i] == '"') ++i;  // the second quote of a doubled pair
  }
  return text;
}

// A field's value as the parser sees it: blanks inside the quotes pad it too.
std::string_view value_text(const raw_field& f)
{
  std::string_view text = f.text;
  if (f.quoted) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  }
  return text;
}

bool is_number(std::string_view text, char decimal)
{
  double value = 0.0;
  return parse_field_number(text.data(), text.data() + text.size(), value, decimal) == nullptr;
}

// Neither a number (with `decimal` as its decimal separator) nor a missing value.
bool is_text(const raw_field& f, const std::vector<std::string>& missing_tokens, char decimal)
{
  if (f.escaped) return true;
  const std::string_view text = value_text(f);
  return !is_missing_token(text, missing_tokens) && !is_number(text, decimal);
}

// Which decimal separator a field shows: ',' for a number only with a decimal comma,
// '.' for one only with a point, 0 for anything else (an integer, text, a missing value).
char decimal_shown(const raw_field& f)
{
  if (f.escaped) return 0;
  const std::string_view text = value_text(f);
  const bool point = is_number(text, '.'), comma = is_number(text, ',');
  return point == comma ? 0 : point ? '.' : ',';
}

// The fields of lines split[from...] that show each decimal separator.
struct decimal_count {
  int point = 0;
  int comma = 0;
  char first = 0;     // the separator the first of them shows
  bool text = false;  // some field is neither a number (with either separator) nor missing

  // The separator more of them show; a tie goes to the one seen first, none to the point.
  char decimal() const { return comma > point || (comma == point && first == ',') ? ',' : '.'; }
};

decimal_count count_decimals(const std::vector<std::vector<raw_field>>& split, std::size_t from,
                             const std::vector<std::string>& missing_tokens)
{
  decimal_count count;
  for (std::size_t i = from; i < split.size(); ++i)
    for (const raw_field& f : split[i]) {
      const char shown = decimal_shown(f);
      count.point += shown == '.';
      count.comma += shown == ',';
      if (!count.first) count.first = shown;
      if (!shown && is_text(f, missing_tokens, '.')) count.text = true;
    }
  return count;
}

// Whether a line's last field is the empty one after a final separator.
bool ends_in_empty_field(const std::vector<raw_field>& fields)
{
  return fields.size() > 1 && !fields.back().quoted && fields.back().text.empty();
}

// A line of the sample and where it begins.
struct sample_line {
  std::string_view text;  // without its line break and final '\r'
  std::size_t offset;     // of its first byte in the sample
  long long number;       // 1-based
};

// How well separator c splits the lines: whether it fits (see the header) and the
// number of lines that agree with the first data line.
struct split_score {
  bool fits = false;
  int fields = 0;     // fields of the first data line
  int agreeing = 0;   // lines with that many fields
  bool splits = false;  // some line has more than one field
};

split_score score(const std::vector<std::vector<raw_field>>& split)
{
  split_score s;
  const std::size_t data = split.size() > 1 ? 1 : 0;
  s.fields = static_cast<int>(split[data].size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    if (split[i].size() > 1) s.splits = true;
    if (static_cast<int>(split[i].size()) == s.fields) ++s.agreeing;
  }
  const int first = static_cast<int>(split[0].size());
  const bool rest_agree = s.agreeing >= static_cast<int>(split.size()) - (first == s.fields ? 0 : 1);
  s.fits = s.fields > 1 && rest_agree && (first == s.fields || first == s.fields - 1);
  return s;
}

}  // namespace

bool is_missing_token(std::string_view text, const std::vector<std::string>& extra)
{
  if (text.empty() || text == "NA" || text == "NaN" || text == "nan") return true;
  return std::any_of(extra.begin(), extra.end(), [&](const std::string& token) { return text == token; });
}

const char* split_line(std::string_view line, char separator, std::vector<std::string>& fields, int* problem_field)
{
  std::vector<raw_field> raw;
  const char* problem = split_raw(without_cr(line), separator, raw, problem_field);
  fields.clear();
  for (const raw_field& f : raw) fields.push_back(unquoted(f));
  return problem;
}

delimited_dialect detect_dialect(std::string_view sample, std::optional<char> separator, std::optional<bool> header,
                                 std::optional<char> decimal, const std::vector<std::string>& missing_tokens,
                                 const std::string& name)
{
  if (decimal == ',' && separator == ',')
    throw data_file_error(name + ": decimal commas need a separator other than the comma");
  // The lines that are not blank, up to sample_lines of them.
  long long line_count = 0;  // lines of the sample
  auto collect = [&](auto blank) {
    std::vector<sample_line> lines;
    long long number = 0;
    for (std::size_t at = 0; at < sample.size() && lines.size() < sample_lines;) {
      std::size_t stop = sample.find('\n', at);
      if (stop == std::string_view::npos) stop = sample.size();
      ++number;
      const std::string_view text = without_cr(sample.substr(at, stop - at));
      if (!blank(text)) lines.push_back({text, at, number});
      at = stop + 1;
    }
    line_count = number;
    return lines;
  };
  std::vector<sample_line> lines = collect(only_blanks);

  delimited_dialect dialect;
  dialect.decimal = decimal.value_or('.');
  if (lines.empty()) {
    dialect.separator = separator.value_or(decimal == ',' ? ';' : ',');
    dialect.data_offset = sample.size();
    dialect.data_line = line_count + 1;
    return dialect;
  }

  auto split_all = [&](char c) {
    std::vector<std::vector<raw_field>> split(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) split_raw(lines[i].text, c, split[i], nullptr);
    return split;
  };

  if (separator) {
    dialect.separator = *separator;
  } else {
    constexpr std::array<char, 3> candidates = {',', '\t', ';'};
    std::array<split_score, 3> scores;
    for (std::size_t c = 0; c < candidates.size(); ++c) scores[c] = score(split_all(candidates[c]));
    if (decimal == ',') scores[0] = split_score{};
    const split_score blanks = score(split_all(' '));
    // ',' splits numbers with decimal commas apart.
    for (std::size_t c = 1; c < candidates.size() && scores[0].fits; ++c)
      if (scores[c].fits) {
        const decimal_count shown = count_decimals(split_all(candidates[c]), 1, missing_tokens);
        if (shown.comma > 0 && !shown.text) scores[0].fits = false;
      }
    int best = -1;
    for (int c = 0; c < 3; ++c)
      if (scores[c].fits && (best < 0 || scores[c].fields > scores[best].fields)) best = c;
    if (best >= 0) {
      dialect.separator = candidates[best];
    } else if (blanks.fits) {
      dialect.separator = ' ';
    } else {
      for (int c = 0; c < 3; ++c)
        if (scores[c].splits && (best < 0 || scores[c].agreeing > scores[best].agreeing ||
                                 (scores[c].agreeing == scores[best].agreeing && scores[c].fields > scores[best].fields)))
          best = c;
      dialect.separator = best >= 0 ? candidates[best] : blanks.splits ? ' ' : decimal == ',' ? ';' : ',';
    }
  }
  const char sep = dialect.separator;
  // Blank lines as the dialect has them: only padding (in a tab-separated file a tab
  // separates two empty fields).
  lines = collect([sep](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [sep](char c) { return sep == ' ' ? is_blank(c) : is_pad(c, sep); });
  });
  if (lines.empty()) {
    dialect.data_offset = sample.size();
    dialect.data_line = line_count + 1;
    return dialect;
  }
  const std::vector<std::vector<raw_field>> split = split_all(sep);

  if (!decimal && sep == ';') {
    dialect.decimal = count_decimals(split, 0, missing_tokens).decimal();
  }
  const char dec = dialect.decimal;

  const int first_count = static_cast<int>(split[0].size());
  const int data_count = split.size() > 1 ? static_cast<int>(split[1].size()) : first_count;
  // The lines after the first that end in an empty field, and whether they all do.
  const auto later_ends = std::count_if(split.begin() + 1, split.end(), ends_in_empty_field);
  const bool later_all_end = split.size() > 1 && later_ends == static_cast<long>(split.size() - 1);
  if (header) {
    dialect.header = *header;
  } else {
    // A header without the row-name field is matched to the fields after the first.
    const int shift = data_count == first_count + 1 && !later_all_end ? 1 : 0;
    for (int j = 0; j < first_count && !dialect.header; ++j) {
      if (!is_text(split[0][j], missing_tokens, dec)) continue;
      bool numeric_below = true;
      for (std::size_t i = 1; i < split.size() && numeric_below; ++i)
        if (j + shift < static_cast<int>(split[i].size()) && is_text(split[i][j + shift], missing_tokens, dec))
          numeric_below = false;
      dialect.header = numeric_below;
    }
  }

  const std::size_t first_end = lines[0].offset + lines[0].text.size();
  const std::size_t first_stop = sample.find('\n', first_end);
  if (dialect.header) {
    std::vector<raw_field> names;
    int problem_field = 0;
    if (const char* problem = split_raw(lines[0].text, sep, names, &problem_field))
      throw data_file_error(name + ":" + std::to_string(lines[0].number) + ": " + problem + " (the header's field " +
                            std::to_string(problem_field + 1) + ")");
    const bool short_header = split.size() > 1 && data_count == first_count + 1;
    if (short_header && later_ends > 0 && !later_all_end) {
      // Neither every row ends in a separator nor none does: the first that differs.
      const bool first_ends = ends_in_empty_field(split[1]);
      std::size_t differs = 2;
      while (ends_in_empty_field(split[differs]) == first_ends) ++differs;
      throw data_file_error(name + ":" + std::to_string(lines[differs].number) + ": this row " +
                            (first_ends ? "does not end" : "ends") + " in a separator, but line " +
                            std::to_string(lines[1].number) + (first_ends ? " does" : " does not") +
                            "; with a header one field short of the rows, either every row ends in one or none "
                            "does (the first field is then a row name)");
    }
    const bool empty_last_name = !names.empty() && !names.back().quoted && names.back().text.empty();
    dialect.trailing_separator = later_all_end && (short_header || (data_count == first_count && empty_last_name));
    if (short_header && !dialect.trailing_separator) {
      dialect.row_names = dialect.header_short = true;
      dialect.names.push_back("");
    }
    for (const raw_field& f : names) dialect.names.push_back(unquoted(f));
    if (short_header && dialect.trailing_separator) dialect.names.push_back("");
    dialect.fields = static_cast<int>(dialect.names.size());
    if (dialect.fields >= 2 + (dialect.trailing_separator ? 1 : 0) && dialect.names[0].empty())
      dialect.row_names = true;
    dialect.data_offset = first_stop == std::string_view::npos ? sample.size() : first_stop + 1;
    dialect.data_line = lines[0].number + 1;
  } else {
    dialect.fields = first_count;
    dialect.trailing_separator = ends_in_empty_field(split[0]) && (split.size() == 1 || later_all_end);
    dialect.data_offset = lines[0].offset;
    dialect.data_line = lines[0].number;
  }

  for (const sample_line& line : lines) {
    if (line.offset < dialect.data_offset) continue;
    ++dialect.sample_rows;
    const std::size_t stop = sample.find('\n', line.offset);
    dialect.sample_row_bytes += (stop == std::string_view::npos ? sample.size() : stop + 1) - line.offset;
  }
  return dialect;
}
