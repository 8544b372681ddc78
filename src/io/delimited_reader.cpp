#include "io/delimited_reader.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/byte_source.h"
#include "io/number_text.h"

namespace {

// ---- Settled before parsing: which field goes where ---------------------------------

struct column_plan {
  char separator = ',';
  int fields = 0;                           // fields a row holds
  std::vector<int> slot;                    // per field: -1 not used, 0 the response, 1 + k predictor k
  int p = 0;                                // predictors
  std::vector<std::string> labels;          // per field, for messages: "column 'x2' (column 3)" or "column 3"
  std::vector<std::string> missing_tokens;  // the options' tokens
  bool numeric_missing = false;             // some token reads as a number: the fast path compares
  bool drop_missing = false;
  bool one_column = false;                  // a blank line between rows is an empty field
  bool trailing = false;                    // the last field is the empty one after a final separator
  char decimal = '.';                       // the numbers' decimal separator, '.' or ','
  std::vector<std::string> names;           // the response's name, then the predictors'
  std::string count_note;                   // "the header has 9", ... for rows of another count
  int response_field = 0;                   // the field of the response
  bool offset = false;                      // the last predictor slot is the offset column
  const char* (*response_check)(double) = nullptr;  // the options'
};

std::string quoted_name(const std::string& name) { return "'" + name + "'"; }

// A selector that is a column number: digits alone, no sign.
std::optional<long long> column_number(const std::string& text)
{
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(text);
}

column_plan plan_columns(const delimited_dialect& dialect, const delimited_options& options, const std::string& name)
{
  column_plan plan;
  plan.separator = dialect.separator;
  plan.fields = dialect.fields;
  plan.slot.assign(static_cast<std::size_t>(dialect.fields), -1);
  plan.missing_tokens = options.missing_tokens;
  plan.drop_missing = options.drop_missing;
  plan.one_column = dialect.fields == 1 && dialect.separator != ' ';
  plan.trailing = dialect.trailing_separator;
  plan.decimal = dialect.decimal;
  for (const std::string& token : options.missing_tokens) {
    double value = 0.0;
    if (parse_field_number(token.data(), token.data() + token.size(), value, dialect.decimal) == nullptr)
      plan.numeric_missing = true;
  }
  const int first_data = dialect.row_names ? 1 : 0;
  const int columns = dialect.fields - (dialect.trailing_separator ? 1 : 0);  // fields that may be data
  for (int j = 0; j < dialect.fields; ++j) {
    const bool named = dialect.header && !dialect.names[j].empty();
    plan.labels.push_back(named ? "column " + quoted_name(dialect.names[j]) + " (column " + std::to_string(j + 1) + ")"
                                : "column " + std::to_string(j + 1));
  }
  const std::string count = std::to_string(columns);
  if (dialect.trailing_separator)
    plan.count_note = "rows have " + std::to_string(dialect.fields) + ": " + count +
                      (columns == 1 ? " column" : " columns") + " and the empty field after a final separator";
  else if (dialect.header_short)
    plan.count_note = "rows have " + count + ": a row name and the header's " + std::to_string(dialect.fields - 1);
  else if (dialect.header)
    plan.count_note = "the header has " + count;
  else
    plan.count_note = "the first line has " + count +
                      (dialect.separator == ' ' ? "; a file whose rows are not one per line needs --predictors" : "");

  auto header_names = [&] {
    std::string list;
    int shown = 0;
    for (int j = first_data; j < columns; ++j) {
      if (dialect.names[j].empty()) continue;
      if (shown == 20) {
        list += ", ...";
        break;
      }
      list += (shown++ ? ", " : "") + dialect.names[j];
    }
    return list;
  };
  // The field a selector names, and the name it takes.
  auto resolve = [&](const std::string& selector) {
    if (dialect.header) {
      std::vector<int> found;
      for (int j = first_data; j < columns; ++j)
        if (dialect.names[j] == selector) found.push_back(j);
      if (found.size() > 1)
        throw data_file_error(name + ": " + std::to_string(found.size()) + " columns are named " + quoted_name(selector) +
                              " (columns " + std::to_string(found[0] + 1) + " and " + std::to_string(found[1] + 1) +
                              "); choose one by number");
      if (found.size() == 1) return found[0];
    }
    if (const auto number = column_number(selector)) {
      if (*number < 1 || *number > columns)
        throw data_file_error(name + ": there is no column " + selector + "; the file has " + count +
                              (columns == 1 ? " column" : " columns"));
      return static_cast<int>(*number - 1);
    }
    if (dialect.header)
      throw data_file_error(name + ": no column is named " + quoted_name(selector) + "; the header names " + header_names());
    throw data_file_error(name + ": no column is named " + quoted_name(selector) +
                          "; the file has no header, so columns are chosen by number, 1 to " + count);
  };
  // A column's name: the header's; else "V<number>" when chosen, `fallback` by default.
  auto name_of = [&](int j, bool chosen, const std::string& fallback) {
    if (dialect.header && !dialect.names[j].empty()) return dialect.names[j];
    return chosen || dialect.header ? "V" + std::to_string(j + 1) : fallback;
  };

  STUDY_CHECK(columns > first_data);  // a row-name column, or the field after a final separator, comes with another
  const int response = options.response ? resolve(*options.response) : first_data;
  plan.slot[response] = 0;
  plan.response_field = response;
  plan.response_check = options.response_check;
  plan.names.push_back(name_of(response, options.response.has_value(), "y"));
  const int offset = options.offset ? resolve(*options.offset) : -1;
  if (offset == response) throw data_file_error(name + ": " + plan.labels[offset] + " is both the response and the offset");
  auto take = [&](int j) {
    if (j == offset) throw data_file_error(name + ": " + plan.labels[j] + " is both the offset and a predictor");
    if (plan.slot[j] >= 0)
      throw data_file_error(name + ": " + plan.labels[j] +
                            (plan.slot[j] == 0 ? " is both the response and a predictor" : " is chosen twice"));
    plan.slot[j] = ++plan.p;
    plan.names.push_back(name_of(j, !options.predictors.empty(), "x" + std::to_string(plan.p)));
  };
  if (options.predictors.empty()) {
    for (int j = first_data; j < columns; ++j)
      if (j != response && j != offset) take(j);
  } else {
    for (const std::string& selector : options.predictors) take(resolve(selector));
  }
  // The offset is parsed as one more predictor, the last, and split off after the read.
  if (offset >= 0) {
    plan.slot[offset] = ++plan.p;
    plan.names.push_back(name_of(offset, true, ""));
    plan.offset = true;
  }
  return plan;
}

// ---- Text of a field for a message ----------------------------------------------

// At most 40 bytes of `text`, not cutting a UTF-8 character, control bytes written \xNN.
std::string shown(std::string_view text)
{
  std::size_t size = text.size();
  bool cut = false;
  if (size > 40) {
    size = 40;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    cut = true;
  }
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return "'" + out + (cut ? "...'" : "'");
}

// ---- The chunk parser ------------------------------------------------------------

// The first byte from p on that is `separator` or a line break, or that is a blank or a
// line break when `separator` is ' '; [p, end) holds one. Sixteen bytes at a time while
// that many are left.
inline const char* field_end(const char* p, const char* end, char separator)
{
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i sep = _mm_set1_epi8(separator);
  const __m128i tab = _mm_set1_epi8(separator == ' ' ? '\t' : '\n');
  const __m128i cr = _mm_set1_epi8(separator == ' ' ? '\r' : '\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, sep)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
    if (const int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if (separator == ' ')
    while (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
  else
    while (*p != separator && *p != '\n') ++p;
  return p;
}

// Values a chunk writes: y and X rows of the chunk, in its own arrays until they are
// copied to their place in the data set.
struct chunk_output {
  std::unique_ptr<double[]> y;
  std::unique_ptr<double[]> x;
  std::size_t room = 0;  // rows both arrays hold

  // Room for at least `rows` rows, the rows held kept.
  void grow(std::size_t rows, int p)
  {
    if (rows <= room) return;
    const std::size_t wanted = std::max<std::size_t>({rows, room + room / 2, 64});
    auto new_y = std::make_unique_for_overwrite<double[]>(wanted);
    auto new_x = std::make_unique_for_overwrite<double[]>(wanted * static_cast<std::size_t>(p));
    if (room) {
      std::memcpy(new_y.get(), y.get(), room * sizeof(double));
      if (p) std::memcpy(new_x.get(), x.get(), room * static_cast<std::size_t>(p) * sizeof(double));
    }
    y = std::move(new_y);
    x = std::move(new_x);
    room = wanted;
  }
};

// What a chunk of whole lines held. Lines are counted from 0 at the chunk's start.
struct chunk_result {
  long long lines = 0;           // line breaks passed: lines in the chunk
  long long rows = 0;            // rows written to the chunk's output
  long long dropped = 0;         // rows left out for a missing value
  bool content = false;          // some line is not blank
  long long leading_blank = 0;   // blank lines before the first line that is not (all lines, when none is)
  long long trailing_blank = 0;  // blank lines after the last line that is not blank
  long long trailing_first = 0;  // the line of the first of them
  long long error_line = -1;     // the line of the first fault, or -1
  std::string error;             // the fault, without "PATH:LINE: "
};

class chunk_parser {
 public:
  chunk_parser(const column_plan& plan, chunk_output& out, chunk_result& result)
      : plan_(plan), out_(out), result_(result), sep_(plan.separator)
  {
  }

  // Parses [p, end): whole lines, end[-1] == '\n'. Stops at the first fault.
  void parse(const char* p, const char* end)
  {
    end_ = end;
    const bool comma = plan_.decimal == ',';
    if (sep_ == ' ')
      comma ? run<true, true>(p, end) : run<true, false>(p, end);
    else
      comma ? run<false, true>(p, end) : run<false, false>(p, end);
  }

 private:
  enum class kind { number, missing, fault };

  // Padding around a field, or between fields in the whitespace dialect.
  template <bool Blanks>
  bool pad(char c) const
  {
    if constexpr (Blanks) return c == ' ' || c == '\t' || c == '\r';
    return c == ' ' || (c == '\t' && sep_ != '\t');
  }

  // Whether p is where a field ends: a separator, or the line's end.
  template <bool Blanks>
  bool at_field_end(const char* p) const
  {
    if constexpr (Blanks) return *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
    return *p == sep_ || *p == '\n' || (*p == '\r' && p[1] == '\n');
  }

  void fail(long long line, std::string message)
  {
    result_.error_line = line;
    result_.error = std::move(message);
  }

  std::string label(int f) const
  {
    return f < plan_.fields ? plan_.labels[f] : "column " + std::to_string(f + 1);
  }

  // A quoted field from its opening quote at p: the byte after the closing quote, or
  // nullptr (and the fault) when a line break comes first.
  const char* past_quotes(const char* p, bool& escaped, long long line, int f)
  {
    const char* q = p + 1;
    for (;;) {
      while (*q != '"' && *q != '\n') ++q;
      if (*q == '\n') {
        fail(line, "a quoted field in " + label(f) + " is not closed on its line; fields that span lines are not read");
        return nullptr;
      }
      if (q[1] != '"') return q + 1;
      escaped = true;
      q += 2;
    }
  }

  // A field that is used and did not read as a plain number: classifies it, sets p to
  // where it ends. A fault is recorded.
  template <bool Blanks>
  kind classify(const char*& p, double& value, long long line, int f)
  {
    while (pad<Blanks>(*p)) ++p;
    std::string_view text;
    bool escaped = false;
    if (*p == '"') {
      const char* after = past_quotes(p, escaped, line, f);
      if (!after) return kind::fault;
      text = std::string_view(p + 1, static_cast<std::size_t>(after - 1 - (p + 1)));
      p = after;
      if constexpr (!Blanks) {
        while (pad<false>(*p)) ++p;
      }
      if (!at_field_end<Blanks>(p)) {
        fail(line, "text follows the closing quote of a quoted field in " + label(f));
        return kind::fault;
      }
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    } else {
      const char* start = p;
      while (!at_field_end<Blanks>(p)) ++p;
      const char* stop = p;
      if constexpr (!Blanks) {
        while (stop > start && pad<false>(stop[-1])) --stop;
      }
      text = std::string_view(start, static_cast<std::size_t>(stop - start));
    }
    std::string unescaped;
    if (escaped) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        unescaped += text[i];
        if (text[i] == '"') ++i;
      }
      text = unescaped;
    }
    if (!escaped && is_missing_token(text, plan_.missing_tokens)) {
      if (plan_.drop_missing) return kind::missing;
      fail(line, label(f) + " holds a missing value (" + (text.empty() ? std::string("an empty field") : shown(text)) +
                     "); with --missing drop such rows are left out");
      return kind::fault;
    }
    const char* const first = text.data();
    const char* const last = first + text.size();
    const char* problem = escaped ? "is not a number" : parse_field_number(first, last, value, plan_.decimal);
    if (!problem) {
      if (std::isfinite(value)) return kind::number;
      if (plan_.drop_missing) return kind::missing;
      fail(line, label(f) + " holds " + shown(text) + ", which is infinite; with --missing drop such rows are left out");
      return kind::fault;
    }
    double other = 0.0;
    if (std::strcmp(problem, "is not a number") != 0)
      fail(line, label(f) + " holds " + shown(text) + ", which " + problem);
    else if (escaped || parse_field_number(first, last, other, plan_.decimal == '.' ? ',' : '.') != nullptr)
      fail(line, label(f) + " holds " + shown(text) +
                     ", which is not a number; a column of text cannot be the response or a predictor");
    else if (plan_.decimal == '.')
      fail(line, label(f) + " holds " + shown(text) + ", a number with a decimal comma in a file of decimal points" +
                     (sep_ == ',' ? "" : " (--decimal comma reads decimal commas)"));
    else
      fail(line, label(f) + " holds " + shown(text) + ", a number with a decimal point in a file of decimal commas");
    return kind::fault;
  }

  // A field that is a plain number with a decimal comma (no blanks, quotes or point):
  // where it ends, and its value; nullptr for any other field. The same bits as the
  // text with a point.
  const char* comma_number(const char* p, double& value) const
  {
    const char* const stop = field_end(p, end_, sep_);
    char text[64];
    const auto size = static_cast<std::size_t>(stop - p);
    if (size > sizeof text) return nullptr;
    bool comma = false;
    for (std::size_t i = 0; i < size; ++i) {
      char c = p[i];
      if (c == '.' || (c == ',' && comma)) return nullptr;
      if (c == ',') {
        comma = true;
        c = '.';
      }
      text[i] = c;
    }
    const auto [after, ec] = std::from_chars(text, text + size, value);
    return ec == std::errc() && after == text + size ? stop : nullptr;
  }

  // In a file whose rows end in a separator: whether the last field of the line
  // [start, stop) is empty, as it must be (else a fault). The text after the line's last
  // separator is that field's whole text when it is empty, and holds more than
  // padding (a quote, a letter) when it is not, even when the field is quoted.
  bool trailing_field_empty(const char* start, const char* stop, long long line)
  {
    const char* from = stop;
    while (from > start && from[-1] != sep_) --from;
    const bool empty = std::all_of(from, stop, [this](char c) { return pad<false>(c) || c == '\r'; });
    if (!empty) {
      const char* first = from;
      while (first < stop && pad<false>(*first)) ++first;
      std::size_t size = static_cast<std::size_t>(stop - first);
      if (size > 0 && first[size - 1] == '\r') --size;
      fail(line, "this row holds " + shown(std::string_view(first, size)) +
                     " after its last column, where the rows end in a separator");
    }
    return empty;
  }

  // Passes over a field that is not used; nullptr on a fault.
  template <bool Blanks>
  const char* skip(const char* p, long long line, int f)
  {
    if constexpr (Blanks) {
      if (*p == '"') {
        bool escaped = false;
        p = past_quotes(p, escaped, line, f);
        if (!p) return nullptr;
        if (!at_field_end<true>(p)) {
          fail(line, "text follows the closing quote of a quoted field in " + label(f));
          return nullptr;
        }
        return p;
      }
      return field_end(p, end_, ' ');
    } else {
      if (*p == '"' || pad<false>(*p)) {
        while (pad<false>(*p)) ++p;
        if (*p == '"') {
          bool escaped = false;
          p = past_quotes(p, escaped, line, f);
          if (!p) return nullptr;
          while (pad<false>(*p)) ++p;
          if (!at_field_end<false>(p)) {
            fail(line, "text follows the closing quote of a quoted field in " + label(f));
            return nullptr;
          }
          return p;
        }
      }
      return field_end(p, end_, sep_);
    }
  }

  // The fields of the line that begins at `start`, counted leniently.
  int count_fields(const char* start) const
  {
    const char* stop = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end_ - start)));
    std::vector<std::string> fields;
    split_line(std::string_view(start, static_cast<std::size_t>(stop - start)), sep_, fields);
    return static_cast<int>(fields.size());
  }

  void wrong_count(long long line, int count)
  {
    fail(line, std::to_string(count) + (count == 1 ? " field" : " fields") + " on this line, but " + plan_.count_note);
  }

  template <bool Blanks, bool Comma>
  void run(const char* p, const char* const end)
  {
    const int fields = plan_.fields;
    const int* const slot = plan_.slot.data();
    const int p_count = plan_.p;
    const bool plain_numbers = !plan_.numeric_missing;
    constexpr double largest = std::numeric_limits<double>::max();
    long long line = 0;
    long long blank_run = 0;  // blank lines since the last line that is not blank
    long long blank_first = 0;
    std::size_t rows = 0;
    while (p < end) {
      const char* const line_start = p;
      {
        const char* q = p;
        while (pad<Blanks>(*q)) ++q;
        if (*q == '\r' && q[1] == '\n') ++q;
        if (*q == '\n') {
          if constexpr (!Blanks) {
            if (blank_run++ == 0) blank_first = line;
          }
          p = q + 1;
          ++line;
          continue;
        }
        if constexpr (Blanks) p = q;
      }
      if constexpr (!Blanks) {
        if (blank_run > 0) {
          if (!result_.content) {
            result_.leading_blank = blank_run;
          } else if (plan_.one_column && plan_.drop_missing) {
            result_.dropped += blank_run;
          } else {
            fail(blank_first, plan_.one_column
                                  ? label(0) + " holds a missing value (an empty field); with --missing drop such rows are left out"
                                  : "a blank line between rows of " + std::to_string(fields) +
                                        " fields (blank lines are passed over only before the first row and after the last)");
            break;
          }
          blank_run = 0;
        }
      }
      result_.content = true;
      if (rows == out_.room) out_.grow(rows + 1, p_count);
      double* const y = out_.y.get() + rows;
      double* const x = out_.x.get() + rows * static_cast<std::size_t>(p_count);
      bool dropped = false;
      bool faulted = false;
      for (int f = 0;; ++f) {
        const int s = slot[f];
        if (s >= 0) {
          double value = 0.0;
          // Finite values only: NaN fails the comparison too.
          bool plain = false;
          if constexpr (Comma) {
            const char* const after = comma_number(p, value);
            plain = after && std::fabs(value) <= largest && plain_numbers;
            if (plain) p = after;
          } else {
            const auto [after, ec] = std::from_chars(p, end, value);
            plain = ec == std::errc() && at_field_end<Blanks>(after) && std::fabs(value) <= largest && plain_numbers;
            if (plain) p = after;
          }
          if (!plain) {
            const kind k = classify<Blanks>(p, value, line, f);
            if (k == kind::fault) {
              faulted = true;
              break;
            }
            if (k == kind::missing) dropped = true;
          }
          if (s == 0)
            *y = value;
          else
            x[s - 1] = value;
        } else {
          p = skip<Blanks>(p, line, f);
          if (!p) {
            faulted = true;
            break;
          }
        }
        // p is where the field ends.
        if constexpr (Blanks) {
          while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
          if (*p != '\n') {
            if (f + 1 == fields) {
              wrong_count(line, count_fields(line_start));
              faulted = true;
              break;
            }
            continue;
          }
        } else {
          if (*p == sep_) {
            ++p;
            if (f + 1 == fields) {
              wrong_count(line, count_fields(line_start));
              faulted = true;
              break;
            }
            continue;
          }
          if (*p == '\r') ++p;
        }
        if (f + 1 < fields) {
          wrong_count(line, f + 1);
          faulted = true;
        } else if (plan_.trailing) {
          faulted = !trailing_field_empty(line_start, p, line);
        }
        break;
      }
      if (!faulted && !dropped && plan_.response_check) {
        if (const char* problem = plan_.response_check(*y)) {
          fail(line, label(plan_.response_field) + " holds " + number_text(*y) + ", which " + problem);
          faulted = true;
        }
      }
      if (faulted) break;
      ++p;  // past the line break
      ++line;
      if (dropped)
        ++result_.dropped;
      else
        ++rows;
    }
    if (result_.error_line < 0 && blank_run > 0) {
      if (!result_.content) {
        result_.leading_blank = blank_run;
      } else {
        result_.trailing_blank = blank_run;
        result_.trailing_first = blank_first;
      }
    }
    result_.lines = line;
    result_.rows = static_cast<long long>(rows);
  }

  const column_plan& plan_;
  chunk_output& out_;
  chunk_result& result_;
  const char sep_;
  const char* end_ = nullptr;  // of the chunk
};

// ---- Blocks of whole lines -------------------------------------------------------

// A stretch of whole lines of one block, parsed as one task.
struct chunk {
  std::size_t begin = 0;  // offsets in the block
  std::size_t end = 0;
};

// A block of the text: whole lines [begin, size), and after them the start of a line
// that the next block carries on.
struct text_block {
  std::unique_ptr<char[]> bytes;
  std::size_t room = 0;
  std::size_t begin = 0;
  std::size_t size = 0;
  std::size_t filled = 0;  // bytes read into it: size plus the carried start of a line
  std::vector<chunk> chunks;

  void ensure_room(std::size_t wanted)
  {
    if (wanted <= room) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (filled) std::memcpy(bigger.get(), bytes.get(), filled);
    bytes = std::move(bigger);
    room = wanted;
  }
};

using read_function = std::function<std::size_t(char*, std::size_t)>;

// Reads a text front to back into blocks that end at a line break.
class block_reader {
 public:
  explicit block_reader(read_function read) : read_(std::move(read)) {}

  // Fills `block` with the bytes that `from` carries and more, `wanted` in all (see
  // extend), in the room it has when that is enough. Returns false when nothing is left.
  bool fill(text_block& block, const text_block* from, std::size_t wanted)
  {
    const std::size_t carried = from ? from->filled - from->size : 0;
    block.filled = 0;  // none of its bytes are kept
    block.ensure_room(carried + 1);
    if (carried) std::memcpy(block.bytes.get(), from->bytes.get() + from->size, carried);
    block.filled = carried;
    block.begin = 0;
    block.size = 0;
    return extend(block, wanted > carried ? wanted - carried : 1) || carried > 0;
  }

  // Reads at least `wanted` more bytes into `block` after those it holds (or the rest of
  // the text, which gets a last line break when it lacks one), and cuts it after its
  // last line break, reading on while it holds none. Returns false when nothing was left.
  bool extend(text_block& block, std::size_t wanted)
  {
    block.ensure_room(block.filled + wanted + 1);
    std::size_t searched = block.filled;  // the bytes after the last line break hold no other
    const std::size_t held = block.filled;
    for (;;) {
      // One byte of room is kept for the line break a last line may lack.
      while (block.filled < block.room - 1 && !at_end_) {
        const std::size_t got = read_(block.bytes.get() + block.filled, block.room - 1 - block.filled);
        if (got == 0) at_end_ = true;
        block.filled += got;
      }
      if (at_end_ && block.filled > 0 && block.bytes[block.filled - 1] != '\n') {
        block.bytes[block.filled++] = '\n';
        added_line_break_ = true;
      }
      const char* const data = block.bytes.get();
      if (const void* last = memrchr(data + searched, '\n', block.filled - searched)) {
        block.size = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
        return block.filled > held;
      }
      if (at_end_) return false;  // nothing was read: the text ended with its last line break
      searched = block.filled;  // a line longer than the block: make room and read on
      block.ensure_room(block.room * 2);
    }
  }

  // Whether the text ended without a line break, so that one was added.
  bool added_line_break() const { return added_line_break_; }
  bool at_end() const { return at_end_; }

 private:
  read_function read_;
  bool at_end_ = false;
  bool added_line_break_ = false;
};

// The offset of the first line from `at` on that holds more than blanks, or block.size.
std::size_t first_content_line(const text_block& block, std::size_t at)
{
  const char* const data = block.bytes.get();
  for (std::size_t i = at; i < block.size; ++i) {
    const char c = data[i];
    if (c == '\n')
      at = i + 1;
    else if (c != ' ' && c != '\t' && c != '\r')
      return at;
  }
  return block.size;
}

// Cuts [block.begin, block.size) into about `pieces` chunks at line breaks.
void cut_chunks(text_block& block, std::size_t pieces)
{
  block.chunks.clear();
  const char* const data = block.bytes.get();
  const std::size_t length = block.size - block.begin;
  std::size_t at = block.begin;
  for (std::size_t i = 1; at < block.size; ++i) {
    std::size_t stop = block.size;
    if (i < pieces) {
      const std::size_t target = std::max(at, block.begin + length * i / pieces);
      const void* nl = std::memchr(data + target, '\n', block.size - target);  // the block ends with one
      stop = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
    }
    block.chunks.push_back({at, stop});
    at = stop;
  }
}

// Asks the kernel to map the pages of [first, last) before they are first written, so
// that many threads take the page faults instead of the one that grows the data set.
// Only a hint: the pages' contents do not change.
void prefault(const void* first, const void* last)
{
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(first) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(last) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)last;
#endif
}

// ---- The threads -------------------------------------------------------------------

// Starts up to `threads` - 1 helpers, calls start(crew) with the number of threads
// that did start, the calling thread included, and then runs body(index, crew) on each
// helper and on the calling thread (index 0). A shortage of threads makes the crew
// smaller, never a hang: the helpers wait until start has seen their number. (The
// house's run_in_shares runs the shares it has no thread for one after another, which
// threads that wait for each other cannot do.)
template <class Start, class Body>
void run_crew(int threads, Start start, Body body)
{
  std::atomic<int> crew{0};  // 0 until start has run
  std::vector<std::jthread> helpers;
  auto helper = [&](int index) {
    crew.wait(0);
    body(index, crew.load());
  };
  try {
    helpers.reserve(static_cast<std::size_t>(std::max(threads, 1) - 1));
    for (int t = 1; t < threads; ++t) helpers.emplace_back(helper, t);
  } catch (const std::system_error&) {
    // Fewer helpers: the crew is smaller.
  }
  const int size = static_cast<int>(helpers.size()) + 1;
  start(size);
  crew.store(size);
  crew.notify_all();
  body(0, size);
}  // the helpers are joined here

// ---- Reading a whole text ----------------------------------------------------------

constexpr std::size_t page_table_span = std::size_t{2} << 20;  // the memory one page-table page maps
constexpr long long ring = 3;                                  // text blocks in turn

// The blocks of a text read, parsed and placed. Block k is read into blocks_[k % ring]
// and parsed in round k, when the rows of block k-1 are placed too.
//
// With a crew of more than one thread, thread 0 only reads: block after block, as long
// as a text buffer is free (one is freed when its block is checked), handing each over
// under hand_off_mutex_. The other threads run the rounds, meeting at a barrier at the
// end of each; in a round they take tasks: grow y_ and x_ to hold block k-1's rows
// (within their capacity, so they never move), parse block k's chunks, each into its
// own output and result, copy block k-1's outputs to their place once the room is made,
// and map the pages that the next rows will take. At the barrier one thread checks
// block k's chunks in file order (so the first fault of the file is the one reported),
// sets where their rows go and frees the block's text buffer; nothing else is written
// there. A crew of one thread reads a block and runs a round in turn.
class text_pipeline {
 public:
  text_pipeline(block_reader& reader, text_block (&blocks)[ring], long long first_line, const column_plan& plan,
                int threads, std::size_t block_bytes, std::size_t pieces, double bytes_per_row,
                std::size_t rows_estimate, const std::string& name)
      : reader_(reader), blocks_(blocks), plan_(plan), p_(static_cast<std::size_t>(plan.p)), threads_(threads),
        block_bytes_(block_bytes), pieces_(pieces), bytes_per_row_(bytes_per_row), name_(name),
        task_failures_(static_cast<std::size_t>(threads)), next_line_(first_line)
  {
    y_.reserve(rows_estimate);
    x_.reserve(rows_estimate * p_);
    for (chunk_set& set : sets_) {
      set.outputs.resize(pieces);
      set.results.resize(pieces);
      set.offsets.resize(pieces);
    }
  }

  // Runs the rounds to the end of the text; throws the first fault.
  void run()
  {
    run_crew(
        threads_,
        [this](int crew) {
          if (crew > 1) sync_.emplace(crew - 1, round_end{this});
        },
        [this](int index, int crew) {
          if (crew == 1)
            run_alone();
          else if (index == 0)
            read_blocks();
          else
            run_rounds(index);
        });
    if (failure_) std::rethrow_exception(failure_);
  }

  bool any_row() const { return seen_content_; }
  long long dropped() const { return dropped_; }
  std::vector<double> take_y() { return std::move(y_); }
  std::vector<double> take_x() { return std::move(x_); }

 private:
  // The outputs and results of a block's chunks, for blocks of either parity.
  struct chunk_set {
    std::vector<chunk_output> outputs;
    std::vector<chunk_result> results;
    std::vector<std::size_t> offsets;  // the row of the data set each chunk's rows begin at
    std::size_t chunks = 0;            // of the block checked last with this parity
  };

  struct round_end {
    text_pipeline* pipeline;
    void operator()() const noexcept { pipeline->end_round(); }
  };

  // ---- Reading: thread 0, or the one thread of a crew of one.

  // Reads block k into its text buffer, once that is free; false when there is none.
  bool read_block(long long k)
  {
    {
      std::unique_lock lock(hand_off_mutex_);
      hand_off_.wait(lock, [&] { return stopping_ || blocks_freed_ > k - ring; });
      if (stopping_) return false;
    }
    text_block& block = blocks_[k % ring];
    bool read = false;
    std::exception_ptr failure;
    try {
      read = reader_.fill(block, &blocks_[(k - 1) % ring], block_bytes_);
      if (read) cut_chunks(block, pieces_);
    } catch (...) {
      failure = std::current_exception();
      read = false;
    }
    {
      std::lock_guard lock(hand_off_mutex_);
      if (read)
        blocks_read_ = k + 1;
      else
        reader_finished_ = true;
      read_failure_ = failure;
    }
    hand_off_.notify_all();
    return read;
  }

  void read_blocks()
  {
    for (long long k = 1; !reader_.at_end() && read_block(k); ++k) {
    }
    std::lock_guard lock(hand_off_mutex_);
    reader_finished_ = true;
    hand_off_.notify_all();
  }

  // ---- The rounds.

  void run_alone()
  {
    for (;;) {
      if (round_ + 1 == blocks_read_ && !reader_finished_ && (reader_.at_end() || !read_block(round_ + 1)))
        reader_finished_ = true;
      round_tasks(0);
      end_round();
      if (done_) return;
    }
  }

  void run_rounds(int index)
  {
    for (;;) {
      round_tasks(index);
      sync_->arrive_and_wait();
      if (done_) return;
    }
  }

  // Whether round_'s block is read (waiting for the reader until it is known).
  bool block_ready()
  {
    std::unique_lock lock(hand_off_mutex_);
    hand_off_.wait(lock, [&] { return blocks_read_ > round_ || reader_finished_; });
    return blocks_read_ > round_;
  }

  void round_tasks(int index)
  {
    const bool parsing = block_ready();
    const long long k = round_;
    const std::size_t parse = parsing ? blocks_[k % ring].chunks.size() : 0;
    const std::size_t room = placing_ ? 1 : 0;
    const std::size_t place = placing_ ? sets_[(k - 1) % 2].chunks : 0;
    const std::size_t ahead = ahead_.size();
    const std::size_t tasks = room + ahead + parse + place;
    // The long tasks of mapping pages first, so that no thread is left with one at the end.
    for (std::size_t t; (t = next_task_.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
      try {
        if (t < room)
          make_room();
        else if (t < room + ahead)
          prefault(ahead_[t - room].first, ahead_[t - room].second);
        else if (t < room + ahead + parse)
          parse_chunk(k, t - room - ahead);
        else
          place_chunk(k - 1, t - room - ahead - parse);
      } catch (...) {
        task_failures_[static_cast<std::size_t>(index)] = std::current_exception();
      }
    }
  }

  // Room in the data set for the rows of the block checked last.
  void make_room()
  {
    const auto rows = static_cast<std::size_t>(rows_placed_);
    if (rows > y_.size()) {  // within the capacity end_round made sure of
      y_.resize(rows);
      x_.resize(rows * p_);
    }
    room_made_.store(true, std::memory_order_release);
    room_made_.notify_all();
  }

  void parse_chunk(long long k, std::size_t c)
  {
    const text_block& block = blocks_[k % ring];
    const chunk& piece = block.chunks[c];
    chunk_set& set = sets_[k % 2];
    set.results[c] = chunk_result{};
    // Room for the rows the sample's mean row length suggests.
    set.outputs[c].grow(static_cast<std::size_t>(static_cast<double>(piece.end - piece.begin) / bytes_per_row_ * 1.1) + 16,
                        plan_.p);
    chunk_parser parser(plan_, set.outputs[c], set.results[c]);
    parser.parse(block.bytes.get() + piece.begin, block.bytes.get() + piece.end);
  }

  void place_chunk(long long k, std::size_t c)
  {
    room_made_.wait(false, std::memory_order_acquire);
    const chunk_set& set = sets_[k % 2];
    const auto rows = static_cast<std::size_t>(set.results[c].rows);
    if (rows == 0) return;
    std::memcpy(y_.data() + set.offsets[c], set.outputs[c].y.get(), rows * sizeof(double));
    if (p_) std::memcpy(x_.data() + set.offsets[c] * p_, set.outputs[c].x.get(), rows * p_ * sizeof(double));
  }

  // ---- Between rounds: one thread.

  void end_round() noexcept
  {
    try {
      const long long k = round_;
      bool parsed = false;
      {
        std::lock_guard lock(hand_off_mutex_);
        parsed = blocks_read_ > k;
        if (!parsed && read_failure_) fail(read_failure_);
      }
      for (const std::exception_ptr& e : task_failures_)
        if (e) fail(e);
      const long long rows_before = rows_placed_;
      if (parsed && !stop_) check_block(k);
      {
        std::lock_guard lock(hand_off_mutex_);
        blocks_freed_ = k + 1;
        stopping_ = stop_;
      }
      hand_off_.notify_all();
      if (stop_ || !parsed) {
        done_ = true;
        return;
      }
      // The next round places this block's rows.
      ++round_;
      placing_ = true;
      start_round(static_cast<std::size_t>(rows_placed_ - rows_before));
    } catch (...) {
      fail(std::current_exception());
      std::lock_guard lock(hand_off_mutex_);
      stopping_ = true;
      done_ = true;
      hand_off_.notify_all();
    }
  }

  void fail(std::exception_ptr e)
  {
    if (!stop_) failure_ = std::move(e);
    stop_ = true;
  }

  void fault_at(long long line, const std::string& message)
  {
    fail(std::make_exception_ptr(data_file_error(name_ + ":" + std::to_string(line) + ": " + message)));
  }

  // Block k's chunks' results in file order, and where their rows go.
  void check_block(long long k)
  {
    const text_block& block = blocks_[k % ring];
    chunk_set& set = sets_[k % 2];
    set.chunks = block.chunks.size();
    long long line = next_line_;
    for (std::size_t c = 0; c < block.chunks.size(); ++c) {
      const chunk_result& r = set.results[c];
      if (r.content) {
        // Blank lines between rows: those of earlier chunks and this one's first.
        const long long run = pending_blank_ + r.leading_blank;
        const long long run_line = pending_blank_ ? pending_line_ : line;
        if (seen_content_ && run > 0 && plan_.separator != ' ') {
          if (plan_.one_column && plan_.drop_missing) {
            dropped_ += run;
          } else {
            fault_at(run_line, plan_.one_column ? plan_.labels[0] + " holds a missing value (an empty field); with "
                                                                    "--missing drop such rows are left out"
                                                : "a blank line between rows of " + std::to_string(plan_.fields) +
                                                      " fields (blank lines are passed over only before the first "
                                                      "row and after the last)");
            return;
          }
        }
        if (r.error_line >= 0) {
          fault_at(line + r.error_line, r.error);
          return;
        }
        seen_content_ = true;
        set.offsets[c] = static_cast<std::size_t>(rows_placed_);
        rows_placed_ += r.rows;
        dropped_ += r.dropped;
        pending_blank_ = r.trailing_blank;
        pending_line_ = line + r.trailing_first;
      } else {
        if (pending_blank_ == 0) pending_line_ = line;
        pending_blank_ += r.leading_blank;
      }
      line += r.lines;
    }
    next_line_ = line;
    if (rows_placed_ > std::numeric_limits<std::int32_t>::max() ||
        rows_placed_ * static_cast<long long>(p_) > std::numeric_limits<std::int32_t>::max())
      fail(std::make_exception_ptr(data_file_error(name_ + ": more rows than one data set holds")));
  }

  // Before a round: capacity for the rows to place, and the pages that the rows after
  // them will likely take (as many as the last block had), cut at page-table boundaries
  // so that the threads that map them do not wait on each other.
  void start_round(std::size_t last_rows)
  {
    const auto rows = static_cast<std::size_t>(rows_placed_);
    if (rows > y_.capacity()) {
      const std::size_t grown = std::max(rows, y_.capacity() + y_.capacity() / 2);
      y_.reserve(grown);
      x_.reserve(grown * p_);
    }
    room_made_.store(false, std::memory_order_relaxed);
    next_task_.store(0, std::memory_order_relaxed);
    ahead_.clear();
    if (threads_ == 1) return;
    auto cut = [this](const double* array, std::size_t from, std::size_t to) {
      const char* at = reinterpret_cast<const char*>(array + from);
      const char* const last = reinterpret_cast<const char*>(array + to);
      while (at < last) {
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(at) & (page_table_span - 1);
        const char* const stop = std::min(last, at + (page_table_span - offset));
        ahead_.emplace_back(at, stop);
        at = stop;
      }
    };
    const std::size_t to = std::max(rows, std::min(rows + last_rows, y_.capacity()));
    cut(y_.data(), rows, to);
    cut(x_.data(), rows * p_, to * p_);
  }

  block_reader& reader_;
  text_block (&blocks_)[ring];
  const column_plan& plan_;
  const std::size_t p_;
  const int threads_;
  const std::size_t block_bytes_;
  const std::size_t pieces_;    // chunks a block is cut into, at most
  const double bytes_per_row_;  // the sample's mean
  const std::string& name_;

  // The reader's hand-off.
  std::mutex hand_off_mutex_;
  std::condition_variable hand_off_;
  long long blocks_read_ = 1;    // blocks 0 .. blocks_read_-1 are read (the first before the crew starts)
  bool reader_finished_ = false; // no block is read after those
  long long blocks_freed_ = 0;   // blocks checked, whose text buffers may take another
  bool stopping_ = false;        // the read is given up: the reader stops
  std::exception_ptr read_failure_;  // why the reader finished early

  // The rounds'.
  std::optional<std::barrier<round_end>> sync_;
  std::vector<double> y_;  // the data set's arrays
  std::vector<double> x_;
  chunk_set sets_[2];      // for blocks k of parity k % 2
  long long round_ = 0;    // the block parsed this round; the one before is placed
  bool placing_ = false;   // a block is placed this round
  bool done_ = false;
  bool stop_ = false;      // a fault ends the read: failure_
  std::exception_ptr failure_;
  std::vector<std::exception_ptr> task_failures_;  // one per thread
  std::atomic<std::size_t> next_task_{0};
  std::atomic<bool> room_made_{false};  // the arrays hold the rows placed this round
  std::vector<std::pair<const char*, const char*>> ahead_;  // pages to map this round
  long long rows_placed_ = 0;    // rows of the blocks checked
  long long next_line_;          // the line the next block to check begins at
  long long dropped_ = 0;
  bool seen_content_ = false;    // a line that is not blank was met
  long long pending_blank_ = 0;  // blank lines after the last line that is not blank
  long long pending_line_ = 0;   // the first of them
};

delimited_data read_text(read_function read, std::uint64_t size_hint, const delimited_options& options,
                         const std::string& name)
{
  const int threads = std::max(options.threads, 1);
  // Blocks of about a 160th of the text, 1 to 4 MiB: the three text blocks and the
  // chunks' outputs of two blocks stay under a tenth of a data set read from all the
  // columns.
  const std::size_t block_bytes =
      options.block_bytes ? options.block_bytes
                          : std::clamp<std::size_t>(static_cast<std::size_t>(size_hint / 160), 1 << 20, 4 << 20);
  const std::size_t sample_bytes = std::max<std::size_t>(options.sample_bytes, 1);
  block_reader reader(std::move(read));

  // The first block holds the sample: the blank lines at the start, then the whole lines
  // of `sample_bytes` from the first line that is not blank, that line whole.
  text_block blocks[ring];
  if (!reader.fill(blocks[0], nullptr, std::max(block_bytes, sample_bytes + 1)))
    throw data_file_error(name + ": the file is empty");
  text_block& first = blocks[0];
  if (first.size >= 3 && std::memcmp(first.bytes.get(), "\xEF\xBB\xBF", 3) == 0) first.begin = 3;  // a UTF-8 byte order mark
  std::size_t content = first.begin;
  for (;;) {
    content = first_content_line(first, content);
    if (content < first.size || reader.at_end()) break;
    reader.extend(first, block_bytes);
  }
  if (content >= first.size) {
    if (first.size - first.begin == (reader.added_line_break() ? 1u : 0u))
      throw data_file_error(name + ": the file is empty");
    throw data_file_error(name + ": the file holds no rows, only blank lines");
  }
  while (first.size - content < sample_bytes && !reader.at_end()) reader.extend(first, sample_bytes);
  std::size_t sample_end = first.size;
  const char* const data = first.bytes.get();
  if (first.size - content > sample_bytes) {
    const void* nl = memrchr(data + content, '\n', sample_bytes);
    if (!nl) nl = std::memchr(data + content, '\n', first.size - content);
    sample_end = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
  }
  const std::string_view sample(data + first.begin, sample_end - first.begin);
  const delimited_dialect dialect =
      detect_dialect(sample, options.separator, options.header, options.decimal, options.missing_tokens, name);
  STUDY_CHECK(dialect.fields > 0);  // the sample has a line that is not blank
  const column_plan plan = plan_columns(dialect, options, name);

  first.begin += dialect.data_offset;
  const std::size_t pieces = threads == 1 ? 1 : static_cast<std::size_t>(threads) * 4;
  cut_chunks(first, pieces);

  // The data set's arrays are reserved once from the sample's mean row length with a
  // margin (pages reserved but never written cost no memory), and grown only when that
  // falls short.
  const double bytes_per_row =
      dialect.sample_rows > 0 ? static_cast<double>(dialect.sample_row_bytes) / static_cast<double>(dialect.sample_rows) : 64;
  const double estimate = static_cast<double>(size_hint > first.begin ? size_hint - first.begin : 0) / bytes_per_row * 1.05 + 64;
  // No more than a data set holds.
  const double most = static_cast<double>(std::numeric_limits<std::int32_t>::max()) / std::max(plan.p, 1);
  const auto rows_estimate = static_cast<std::size_t>(std::min(estimate, most));

  text_pipeline pipeline(reader, blocks, dialect.data_line, plan, threads, block_bytes, pieces, bytes_per_row,
                         rows_estimate, name);
  pipeline.run();
  if (!pipeline.any_row())
    throw data_file_error(name + (dialect.header ? ": a header line, but no data rows" : ": the file holds no rows"));

  delimited_data result;
  std::vector<double> x = pipeline.take_x();
  std::vector<double> y = pipeline.take_y();
  int p = plan.p;
  if (plan.offset) {
    // Rows of p values become rows of p-1 and the offsets: each row moves towards the
    // front, so in row order nothing is overwritten before it is read.
    const std::size_t width = static_cast<std::size_t>(p);
    const std::size_t rows = y.size();
    result.offset.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      result.offset[i] = x[i * width + width - 1];
      std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(i * width), width - 1,
                  x.begin() + static_cast<std::ptrdiff_t>(i * (width - 1)));
    }
    x.resize(rows * (width - 1));
    --p;
    result.offset_name = plan.names.back();
  }
  result.data = the_Data(p, std::move(x), std::move(y));
  result.dropped_rows = pipeline.dropped();
  result.response_name = plan.names[0];
  result.predictor_names.assign(plan.names.begin() + 1, plan.names.begin() + 1 + p);
  result.separator = dialect.separator;
  result.header = dialect.header;
  result.decimal = dialect.decimal;
  result.trailing_separator = dialect.trailing_separator;
  if (dialect.trailing_separator)
    result.notices.push_back(name + ": every row ends in a separator; the empty field after it is passed over, not "
                                    "read as a column");
  return result;
}

}  // namespace

delimited_data read_delimited(const std::string& path, const delimited_options& options)
{
  byte_source source(path);
  return read_text([&source](char* into, std::size_t size) { return source.read(into, size); }, source.size_hint(),
                   options, path);
}

delimited_data parse_delimited(std::string_view text, const delimited_options& options, const std::string& name)
{
  std::size_t at = 0;
  return read_text(
      [text, &at](char* into, std::size_t size) {
        const std::size_t n = std::min(size, text.size() - at);
        std::memcpy(into, text.data() + at, n);
        at += n;
        return n;
      },
      text.size(), options, name);
}
