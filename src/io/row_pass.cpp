#include "io/row_pass.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/number_text.h"
#include "io/part_prefetch.h"
#include "numerics/check.h"
#include "numerics/data.h"
#include "numerics/machine.h"

namespace {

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
  chunk_parser(const read_plan& plan, const char* (*response_check)(double), chunk_output& out, chunk_result& result,
               bool count_only = false)
      : plan_(plan), response_check_(response_check), out_(out), result_(result), sep_(plan.separator),
        count_only_(count_only)
  {
    STUDY_CHECK(!count_only || !plan.drop_missing);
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
    const char* stop = field_end(p, end_, sep_);
    // A CRLF line's last field ends before its '\r', as a number with a point does.
    if (stop > p && stop[-1] == '\r' && (stop == end_ || *stop == '\n')) --stop;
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
      if (count_only_) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) + 1;
        ++line;
        ++rows;
        continue;
      }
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
      if (!faulted && !dropped && response_check_) {
        if (const char* problem = response_check_(*y)) {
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

  const read_plan& plan_;
  const char* (*const response_check_)(double);
  chunk_output& out_;
  chunk_result& result_;
  const char sep_;
  const bool count_only_;      // rows counted, their values not read
  const char* end_ = nullptr;  // of the chunk
};

// ---- Blocks of whole lines -------------------------------------------------------

// A stretch of whole lines of one block, parsed as one task.
struct chunk {
  std::size_t begin = 0;  // offsets in the block
  std::size_t end = 0;
};

// A block of the text: whole lines [begin, size), and after them the start of a line
// (or more) that the next block carries on.
struct text_block {
  std::unique_ptr<char[]> bytes;
  std::uint64_t offset = 0;  // of bytes[0] in the part
  std::int64_t range = 0;    // the range of the part its lines start in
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

// Reads a part front to back into blocks: the lines that start in one range of
// `range_bytes` bytes of it, from its byte `start` on (a line's start), up to those of
// range `last_range`. `read` gives the part from its start; or, with `find_line`, from
// byte `start` on, and the blocks begin at the first line that starts after it.
class block_reader {
 public:
  block_reader(read_function read, std::uint64_t start, std::uint64_t range_bytes,
               std::int64_t last_range = std::numeric_limits<std::int64_t>::max(), bool find_line = false)
      : read_(std::move(read)), start_(start), range_bytes_(range_bytes), last_range_(last_range),
        find_line_(find_line), slack_(static_cast<std::size_t>(std::min<std::uint64_t>(range_bytes, 64 << 10)))
  {
  }

  // Fills `block` with the next block, after the one `from` holds (null: the first),
  // taking the bytes it carries. Returns false when nothing is left.
  bool next(text_block& block, const text_block* from)
  {
    const std::size_t carried = from ? from->filled - from->size : 0;
    block.filled = 0;  // none of its bytes are kept
    block.ensure_room(carried + 1);
    if (carried) std::memcpy(block.bytes.get(), from->bytes.get() + from->size, carried);
    block.filled = carried;
    block.begin = 0;
    block.size = 0;
    if (!from) skip_start();
    block.offset = from ? from->offset + from->size : start_;
    block.range = block_of(block.offset, range_bytes_);
    if (block.range > last_range_) {
      at_end_ = true;
      left_over_ = false;
      return false;
    }
    // The block ends with the first line break at or after the range's last byte.
    const std::uint64_t range_end = static_cast<std::uint64_t>(block.range + 1) * range_bytes_;
    const auto last = static_cast<std::size_t>(range_end - 1 - block.offset);
    std::size_t searched = last;  // no line break before it ends the block
    for (;;) {
      // Reads on up to a little past the range's end (a line's rest is seldom longer),
      // in room of one size for every block, so that a buffer is seldom made anew.
      block.ensure_room(std::max<std::size_t>(range_bytes_, searched) + slack_ + 1);
      // One byte of room is kept for the line break a last line may lack.
      while (block.filled < block.room - 1 && !at_end_) {
        const std::size_t got = read_(block.bytes.get() + block.filled, block.room - 1 - block.filled);
        if (got == 0) at_end_ = true;
        block.filled += got;
      }
      if (at_end_ && block.filled > 0 && block.bytes[block.filled - 1] != '\n') block.bytes[block.filled++] = '\n';
      if (block.filled == 0) return false;
      const char* const data = block.bytes.get();
      if (searched < block.filled) {
        if (const void* nl = std::memchr(data + searched, '\n', block.filled - searched)) {
          block.size = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
          left_over_ = block.filled > block.size;
          return true;
        }
      }
      if (at_end_) {  // the rest of the part, which ends in a line break, ends before the range does
        block.size = block.filled;
        left_over_ = false;
        return true;
      }
      searched = std::max(searched, block.filled);
      block.ensure_room(block.room * 2);  // a line longer than the room: make more and read on
    }
  }

  // Whether the blocks handed out hold the whole part.
  bool at_end() const { return at_end_ && !left_over_; }

 private:

  // Reads and passes over the bytes before start_: the header, blank lines; or, with
  // find_line_, the rest of the line that start_ is in, start_ moved past it.
  void skip_start()
  {
    if (find_line_) {
      for (char c = 0; c != '\n';) {
        if (read_(&c, 1) == 0) {
          at_end_ = true;
          return;
        }
        ++start_;
      }
      return;
    }
    char buffer[16 << 10];
    for (std::uint64_t left = start_; left > 0 && !at_end_;) {
      const std::size_t got = read_(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
      if (got == 0) at_end_ = true;
      left -= got;
    }
  }

  read_function read_;
  std::uint64_t start_;
  const std::uint64_t range_bytes_;
  const std::int64_t last_range_;
  const bool find_line_;
  const std::size_t slack_;  // bytes read past a range's end, for the rest of its last line
  bool at_end_ = false;     // the part is read to its end
  bool left_over_ = false;  // the last block handed out carries bytes for the next
};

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

// ---- A pass over one part ---------------------------------------------------------

constexpr long long ring = 3;  // text blocks in turn

// The blocks of a part read, parsed and handed to the sink. Block k is read into
// blocks_[k % ring] and parsed in round k, when the sink's tasks of block k-1 run too.
//
// With a crew of more than one thread, thread 0 only reads: block after block, as long
// as a text buffer is free (one is freed when its block is checked), handing each over
// under hand_off_mutex_. The other threads run the rounds, meeting at a barrier at the
// end of each; in a round they take tasks: the sink's early tasks of block k-1, block
// k's chunks, each parsed into its own output and result, and the sink's late tasks of
// block k-1. At the barrier one thread checks block k's chunks in file order (so the
// first fault of the file is the one reported), numbers their rows, opens the block in
// the sink and frees the block's text buffer; nothing else is written there. A crew of
// one thread reads a block and runs a round in turn.
class text_pipeline {
 public:
  text_pipeline(block_reader& reader, text_block (&blocks)[ring], std::size_t part, long long first_line,
                std::int64_t first_row, const read_plan& plan, row_sink& sink, const pass_options& options,
                int threads, std::size_t pieces, const std::string& name, std::uint64_t bytes_before)
      : reader_(reader), blocks_(blocks), plan_(plan), sink_(sink), options_(options), part_(part),
        threads_(threads), pieces_(pieces), name_(name), bytes_before_(bytes_before),
        task_failures_(static_cast<std::size_t>(threads)), rows_placed_(first_row), first_line_(first_line),
        next_line_(first_line)
  {
    for (chunk_set& set : sets_) {
      set.outputs.resize(pieces);
      set.results.resize(pieces);
      set.pieces.resize(pieces);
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
  std::int64_t rows() const { return rows_placed_; }
  std::int64_t blocks() const { return blocks_opened_; }
  std::int64_t lines() const { return next_line_ - first_line_; }

 private:
  // The outputs and results of a block's chunks, for blocks of either parity, and the
  // block as the sink sees it.
  struct chunk_set {
    std::vector<chunk_output> outputs;
    std::vector<chunk_result> results;
    std::vector<row_piece> pieces;
    row_block block;          // of the block checked last with this parity
    row_sink::tasks tasks;    // that the sink asked for it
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
      read = reader_.next(block, &blocks_[(k - 1) % ring]);
      if (read) {
        cut_chunks(block, pieces_);
        if (options_.progress) options_.progress(bytes_before_ + block.offset + block.filled, 0);
      }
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
    const chunk_set& placed = sets_[(k + 1) % 2];  // block k-1's
    const row_sink::tasks sink = placing_ ? placed.tasks : row_sink::tasks{};
    const std::size_t tasks = sink.early + parse + sink.late;
    for (std::size_t t; (t = next_task_.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
      try {
        if (t < sink.early)
          sink_.run_task(placed.block, t);
        else if (t < sink.early + parse)
          parse_chunk(k, t - sink.early);
        else
          sink_.run_task(placed.block, t - parse);
      } catch (...) {
        task_failures_[static_cast<std::size_t>(index)] = std::current_exception();
      }
    }
  }

  void parse_chunk(long long k, std::size_t c)
  {
    const text_block& block = blocks_[k % ring];
    const chunk& piece = block.chunks[c];
    chunk_set& set = sets_[k % 2];
    set.results[c] = chunk_result{};
    // Room for the rows the sample's mean row length suggests.
    set.outputs[c].grow(
        static_cast<std::size_t>(static_cast<double>(piece.end - piece.begin) / plan_.bytes_per_row * 1.1) + 16, plan_.p);
    chunk_parser parser(plan_, options_.response_check, set.outputs[c], set.results[c], options_.count_only);
    parser.parse(block.bytes.get() + piece.begin, block.bytes.get() + piece.end);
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
      // The next round runs the sink's tasks of this block.
      ++round_;
      placing_ = true;
      next_task_.store(0, std::memory_order_relaxed);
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

  // Block k's chunks' results in file order, their rows' numbers, and the block opened
  // in the sink.
  void check_block(long long k)
  {
    const text_block& block = blocks_[k % ring];
    chunk_set& set = sets_[k % 2];
    const std::int64_t first_row = rows_placed_;
    std::size_t pieces = 0;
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
        if (r.rows > 0 && !options_.count_only)
          set.pieces[pieces++] = {set.outputs[c].y.get(), set.outputs[c].x.get(), r.rows};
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
    set.block = {part_, block.range, first_row, rows_placed_ - first_row, next_line_,
                 std::span<const row_piece>(set.pieces.data(), pieces)};
    next_line_ = line;
    set.tasks = {};
    if (set.block.rows == 0) return;  // a block of blank lines or dropped rows only
    set.tasks = sink_.open_block(set.block);
    ++blocks_opened_;
  }

  block_reader& reader_;
  text_block (&blocks_)[ring];
  const read_plan& plan_;
  row_sink& sink_;
  const pass_options& options_;
  const std::size_t part_;
  const int threads_;
  const std::size_t pieces_;          // chunks a block is cut into, at most
  const std::string& name_;
  const std::uint64_t bytes_before_;  // read in the parts before this one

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
  chunk_set sets_[2];      // for blocks k of parity k % 2
  long long round_ = 0;    // the block parsed this round; the one before is placed
  bool placing_ = false;   // a block is placed this round
  bool done_ = false;
  bool stop_ = false;      // a fault ends the read: failure_
  std::exception_ptr failure_;
  std::vector<std::exception_ptr> task_failures_;  // one per thread
  std::atomic<std::size_t> next_task_{0};
  std::int64_t rows_placed_;     // rows of the data set up to the end of the block checked last
  std::int64_t blocks_opened_ = 0;
  const long long first_line_;
  long long next_line_;          // the line the next block to check begins at
  long long dropped_ = 0;
  bool seen_content_ = false;    // a line that is not blank was met
  long long pending_blank_ = 0;  // blank lines after the last line that is not blank
  long long pending_line_ = 0;   // the first of them
};
}  // namespace

pass_counts read_rows(const text_source& source, const read_plan& plan, row_sink& sink, const pass_options& options)
{
  STUDY_CHECK(plan.parts.size() == source.parts() && plan.block_bytes > 0);
  const int threads = std::max(options.threads, 1);
  const std::size_t pieces = threads == 1 ? 1 : static_cast<std::size_t>(threads) * 4;
  pass_counts counts;
  counts.rows = options.first_row;
  bool any_row = false;
  std::uint64_t bytes_before = 0;
  // The bytes read so far of all parts, told with the total.
  pass_options told = options;
  if (options.progress)
    told.progress = [&](std::uint64_t read, std::uint64_t) { options.progress(read, plan.size_hint); };
  const std::string* first_name = nullptr;
  STUDY_CHECK(options.blocks.empty() || options.blocks.size() == source.parts());
  counts.lines.assign(source.parts(), 0);
  // Compressed parts read from their starts are decompressed ahead, so that their
  // decompression is not one thread's; their bytes are those of a part read in turn.
  std::vector<bool> ahead(source.parts(), false);
  std::uint64_t ahead_bytes = options.decompress_ahead_bytes;
  if (const long long memory = available_memory(); memory >= 0)
    ahead_bytes = std::min(ahead_bytes, static_cast<std::uint64_t>(memory) / 4);
  if (threads > 1 && ahead_bytes > 0)
    for (std::size_t part = 0; part < source.parts(); ++part) {
      const block_run run = options.blocks.empty() ? block_run{0, 1, 0} : options.blocks[part];
      ahead[part] = !plan.parts[part].empty && run.first <= run.last &&
                    static_cast<std::uint64_t>(run.first) * plan.block_bytes <= plan.parts[part].data_offset;
    }
  part_prefetch prefetch(source, ahead, threads - 1, ahead_bytes);
  for (std::size_t part = 0; part < source.parts(); ++part) {
    const read_part& entry = plan.parts[part];
    const block_run run = options.blocks.empty() ? block_run{0, std::numeric_limits<std::int64_t>::max(), 0}
                                                 : options.blocks[part];
    if (entry.empty || run.last < run.first) {
      bytes_before += source.size_hint(part);
      continue;
    }
    if (!first_name) first_name = &entry.name;
    // A run that begins inside the data looks for its first line from the byte before
    // its first range.
    const std::uint64_t run_start = static_cast<std::uint64_t>(run.first) * plan.block_bytes;
    const bool inside = run_start > entry.data_offset;
    block_reader reader(inside ? source.open(part, run_start - 1) : ahead[part] ? prefetch.open(part) : source.open(part),
                        inside ? run_start - 1 : entry.data_offset, plan.block_bytes, run.last, inside);
    text_block blocks[ring];
    if (reader.next(blocks[0], nullptr)) {
      cut_chunks(blocks[0], pieces);
      if (told.progress) told.progress(bytes_before + blocks[0].offset + blocks[0].filled, 0);
      text_pipeline pipeline(reader, blocks, part, run.first_line > 0 ? run.first_line : entry.data_line, counts.rows,
                             plan, sink, told, threads, pieces, entry.name, bytes_before);
      pipeline.run();
      any_row = any_row || pipeline.any_row();
      counts.rows = pipeline.rows();  // the next part's first row
      counts.dropped += pipeline.dropped();
      counts.blocks += pipeline.blocks();
      counts.lines[part] = pipeline.lines();
    }
    bytes_before += source.size_hint(part);
  }
  counts.rows -= options.first_row;
  if (!any_row && options.blocks.empty())
    throw data_file_error((first_name ? *first_name : source.name(0)) +
                          (plan.header ? ": a header line, but no data rows" : ": the file holds no rows"));
  return counts;
}
