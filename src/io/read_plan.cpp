/*
 * Settles how a pass reads a delimited text, and turns that plan into bytes and back.
 * settle_read_plan looks at the head of each part: the first part with more than blank lines fixes
 * the dialect, plan_columns makes slots, names and labels from it and the options, and each later
 * part is given the place where its rows begin, after a check against the shared header if there
 * is one. encode and decode_read_plan carry a plan as a flat run of bytes, so both must go through
 * the fields in the same order.
 */
#include "io/read_plan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "io/delimited_reader.h"
#include "io/number_text.h"
#include "numerics/check.h"
#include "numerics/data.h"

namespace {

// ---- Which field goes where ---------------------------------------------------------

std::string quoted_name(const std::string& name) { return "'" + name + "'"; }

// A selector that is a column number: digits alone, no sign.
std::optional<long long> column_number(const std::string& text)
{
  // Nine digits at most keep the number within an int, which the caller casts it to. "007" gives
  // 7, while "-1" and a ten-digit text are no column numbers and can only be names.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(text);
}

}  // namespace

// Maps each field of a line to a slot: 0 for the response, 1 to p for the predictors, -1 for a
// field not used. Without a header, four fields and the offset chosen as "3" give the slots 0, 1,
// 3, 2, p = 3 and the names y, x1, x2, V3. Names are pushed in slot order, so names[k] belongs to
// slot k.
read_plan plan_columns(const delimited_dialect& dialect, const delimited_options& options, const std::string& name)
{
  read_plan plan;
  plan.separator = dialect.separator;
  plan.fields = dialect.fields;
  plan.slot.assign(static_cast<std::size_t>(dialect.fields), -1);
  plan.missing_tokens = options.missing_tokens;
  plan.drop_missing = options.drop_missing;
  // Blank-separated text is left out here because a blank line cannot stand for an empty field
  // where blanks are the separator.
  plan.one_column = dialect.fields == 1 && dialect.separator != ' ';
  plan.trailing = dialect.trailing_separator;
  plan.decimal = dialect.decimal;
  for (const std::string& token : options.missing_tokens) {
    double value = 0.0;
    // A token such as -999 also parses as a number, so the plan records that a field which parses
    // may still be a missing value.
    if (parse_field_number(token.data(), token.data() + token.size(), value, dialect.decimal) == nullptr)
      plan.numeric_missing = true;
  }
  const int first_data = dialect.row_names ? 1 : 0;
  // Field indexes from first_data up to, not including, columns may be data. With 5 fields, row
  // names and a final separator these are 1 to 3.
  const int columns = dialect.fields - (dialect.trailing_separator ? 1 : 0);  // fields that may be data
  for (int j = 0; j < dialect.fields; ++j) {
    const bool named = dialect.header && !dialect.names[j].empty();
    // Labels are for messages and count from 1, as in column 'age' (column 3). One is made for
    // every field, used or not, so that labels can be indexed by field.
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

  // Called only when there is a header, as it indexes dialect.names. The list stops after 20 names
  // to keep the one-line error readable.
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
    // The header is searched before the selector is tried as a number, so "2" picks a column named
    // 2 wherever it stands. The search starts past the row names, while a number counts from the
    // first field of the line.
    if (dialect.header) {
      std::vector<int> found;
      for (int j = first_data; j < columns; ++j)
        if (dialect.names[j] == selector) found.push_back(j);
      // A name held by several columns is refused instead of taking the first; the message gives
      // the numbers of the first two, so that the user can choose by number.
      if (found.size() > 1)
        throw data_file_error(name + ": " + std::to_string(found.size()) + " columns are named " + quoted_name(selector) +
                              " (columns " + std::to_string(found[0] + 1) + " and " + std::to_string(found[1] + 1) +
                              "); choose one by number");
      if (found.size() == 1) return found[0];
    }
    if (const auto number = column_number(selector)) {
      // The text "0" passes column_number and is refused here. The upper bound leaves out the
      // empty field after a final separator.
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
    // With a header, a column whose name is empty becomes V<number> even when it was not chosen;
    // the fallback is for default columns of a file without one.
    return chosen || dialect.header ? "V" + std::to_string(j + 1) : fallback;
  };

  STUDY_CHECK(columns > first_data);  // a row-name column, or the field after a final separator, comes with another
  const int response = options.response ? resolve(*options.response) : first_data;
  plan.slot[response] = 0;
  plan.response_field = response;
  plan.names.push_back(name_of(response, options.response.has_value(), "y"));
  const int offset = options.offset ? resolve(*options.offset) : -1;
  // Without an offset the index is -1, which no response can equal, so the one comparison serves
  // both cases.
  if (offset == response) throw data_file_error(name + ": " + plan.labels[offset] + " is both the response and the offset");
  auto take = [&](int j) {
    if (j == offset) throw data_file_error(name + ": " + plan.labels[j] + " is both the offset and a predictor");
    // A slot already set means that the field is taken: 0 by the response, more than 0 by an
    // earlier predictor. This also catches one column chosen once by name and once by number.
    if (plan.slot[j] >= 0)
      throw data_file_error(name + ": " + plan.labels[j] +
                            (plan.slot[j] == 0 ? " is both the response and a predictor" : " is chosen twice"));
    // p goes up before it is used, so the first predictor gets slot 1 and the default name x1;
    // slot 0 stays the response's.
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
    // This comes after all predictors, so the offset's slot equals p, and p counts it too. Code
    // that splits it off relies on its being last.
    plan.slot[offset] = ++plan.p;
    plan.names.push_back(name_of(offset, true, ""));
    plan.offset = true;
  }
  return plan;
}

namespace {

// ---- The plan's bytes ---------------------------------------------------------------

constexpr std::string_view plan_magic = "read plan 1\n";

// Writes integers and doubles as eight bytes each in the machine's own byte order, and puts a
// count before each text and list. The bytes can thus be read back only where the byte order is
// the same.
class plan_writer {
 public:
  void number(std::int64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void real(double v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(const std::string& s)
  {
    number(static_cast<std::int64_t>(s.size()));
    bytes_ += s;
  }
  void texts(const std::vector<std::string>& list)
  {
    number(static_cast<std::int64_t>(list.size()));
    for (const std::string& s : list) text(s);
  }
  std::string bytes_{plan_magic};
};

// Reads what plan_writer wrote, in the same order. at_ never passes the end of the bytes, because
// each step checks what is left first; the view is not a copy, so the bytes must outlive the
// reader.
class plan_reader {
 public:
  explicit plan_reader(std::string_view bytes) : bytes_(bytes)
  {
    if (!bytes_.starts_with(plan_magic)) bad();
    at_ = plan_magic.size();
  }
  std::int64_t number()
  {
    std::int64_t v = 0;
    take(&v, sizeof v);
    return v;
  }
  double real()
  {
    double v = 0;
    take(&v, sizeof v);
    return v;
  }
  std::size_t count()
  {
    const std::int64_t n = number();
    // Each counted item takes at least one byte, so a count above the bytes left cannot be true.
    // Refusing it here keeps damaged bytes from asking for a huge allocation.
    if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - at_) bad();
    return static_cast<std::size_t>(n);
  }
  std::string text()
  {
    const std::size_t n = count();
    std::string s(bytes_.substr(at_, n));
    at_ += n;
    return s;
  }
  std::vector<std::string> texts()
  {
    std::vector<std::string> list(count());
    for (std::string& s : list) s = text();
    return list;
  }
  void finish() const
  {
    // Bytes left over mean that writer and reader disagree on the layout, so they are an error
    // just as missing ones are.
    if (at_ != bytes_.size()) bad();
  }

 private:
  [[noreturn]] static void bad() { throw data_file_error("the bytes of a read plan are cut short or are no plan"); }
  void take(void* into, std::size_t size)
  {
    // The size is compared with what is left, not added to at_, so the test cannot overflow.
    if (bytes_.size() - at_ < size) bad();
    std::memcpy(into, bytes_.data() + at_, size);
    at_ += size;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

// The order of these writes is the format: a field added, removed or moved here needs the same
// change in decode_read_plan, and plan_magic should change with it so that older bytes are
// refused.
std::string encode(const read_plan& plan)
{
  plan_writer w;
  w.number(plan.separator);
  w.number(plan.fields);
  w.number(static_cast<std::int64_t>(plan.slot.size()));
  for (int s : plan.slot) w.number(s);
  w.number(plan.p);
  w.texts(plan.labels);
  w.texts(plan.missing_tokens);
  // Six flags share one number, a bit each: a plan with only drop_missing and header set writes 2
  // + 16 = 18. The masks in decode_read_plan must match these shifts.
  w.number(plan.numeric_missing | plan.drop_missing << 1 | plan.one_column << 2 | plan.trailing << 3 |
           plan.header << 4 | plan.offset << 5);
  w.number(plan.decimal);
  w.texts(plan.names);
  w.text(plan.count_note);
  w.number(plan.headerless_parts);
  w.text(plan.headerless_part);
  w.number(plan.response_field);
  w.real(plan.bytes_per_row);
  w.number(static_cast<std::int64_t>(plan.block_bytes));
  w.number(static_cast<std::int64_t>(plan.size_hint));
  w.number(static_cast<std::int64_t>(plan.parts.size()));
  for (const read_part& part : plan.parts) {
    w.text(part.name);
    w.number(static_cast<std::int64_t>(part.data_offset));
    w.number(part.data_line);
    w.number(part.empty);
  }
  // A member of a local object is not moved by a plain return, so the move is spelled out to spare
  // a copy.
  return std::move(w.bytes_);
}

read_plan decode_read_plan(std::string_view bytes)
{
  plan_reader r(bytes);
  read_plan plan;
  plan.separator = static_cast<char>(r.number());
  plan.fields = static_cast<int>(r.number());
  plan.slot.resize(r.count());
  for (int& s : plan.slot) s = static_cast<int>(r.number());
  plan.p = static_cast<int>(r.number());
  plan.labels = r.texts();
  plan.missing_tokens = r.texts();
  const std::int64_t flags = r.number();
  plan.numeric_missing = flags & 1;
  plan.drop_missing = flags & 2;
  plan.one_column = flags & 4;
  plan.trailing = flags & 8;
  plan.header = flags & 16;
  plan.offset = flags & 32;
  plan.decimal = static_cast<char>(r.number());
  plan.names = r.texts();
  plan.count_note = r.text();
  plan.headerless_parts = r.number();
  plan.headerless_part = r.text();
  plan.response_field = static_cast<int>(r.number());
  plan.bytes_per_row = r.real();
  plan.block_bytes = static_cast<std::uint64_t>(r.number());
  plan.size_hint = static_cast<std::uint64_t>(r.number());
  plan.parts.resize(r.count());
  for (read_part& part : plan.parts) {
    part.name = r.text();
    part.data_offset = static_cast<std::uint64_t>(r.number());
    part.data_line = r.number();
    part.empty = r.number() != 0;
  }
  r.finish();
  // Bytes of the right length can still disagree with each other. Slots and labels are indexed by
  // field, so both must have one entry for each field, and a block size of zero is refused.
  if (plan.block_bytes == 0 || plan.slot.size() != static_cast<std::size_t>(plan.fields) ||
      plan.labels.size() != plan.slot.size())
    throw data_file_error("the bytes of a read plan are cut short or are no plan");
  return plan;
}

namespace {

// The first lines of a part: its head cut after its last line break (one added at its
// end when it lacks one), with where its first line that holds more than blanks begins.
struct part_head {
  std::string text;
  std::size_t begin = 0;    // past a UTF-8 byte order mark
  std::size_t content = 0;  // the first line that is not blank; text.size() when none is
  bool at_end = false;      // the text is the whole part
  bool added_line_break = false;
};

// Moves the start of the line forward at each line break until it meets a character that is not
// blank. For two spaces, two line breaks and "ab", from 0, it returns 4, the place of the "a".
std::size_t first_content_line(const std::string& text, std::size_t at)
{
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n')
      at = i + 1;
    else if (c != ' ' && c != '\t' && c != '\r')
      return at;
  }
  return text.size();
}

// Reads the head of `part` until it holds its first line that is not blank and then
// `after` bytes of whole lines from there, or the whole part.
part_head read_head(const text_source& source, std::size_t part, std::size_t after)
{
  // One byte more than asked for, and at least 64 KiB, so that most heads need few reads. A head
  // that falls short is read again from the part's start at twice the size.
  std::size_t want = std::max<std::size_t>(after + 1, 64 << 10);
  for (;;) {
    part_head head;
    head.text = source.head(part, want);
    // A shorter answer than asked for shows that the part has ended. A part of exactly want bytes
    // is not known to be whole yet and may take another round.
    head.at_end = head.text.size() < want;
    if (head.at_end) {
      if (!head.text.empty() && head.text.back() != '\n') {
        head.text += '\n';
        head.added_line_break = true;
      }
    } else {
      // The last line may be cut in its middle, so it is dropped. If no line break was found, npos
      // + 1 wraps to 0 and the text becomes empty, which leads to a larger read.
      head.text.resize(head.text.find_last_of('\n') + 1);  // npos + 1: none
    }
    if (head.text.size() >= 3 && head.text.compare(0, 3, "\xEF\xBB\xBF") == 0) head.begin = 3;
    head.content = first_content_line(head.text, head.begin);
    if (head.at_end || (head.content < head.text.size() && head.text.size() - head.content >= after)) return head;
    want *= 2;
  }
}

std::string listed(const std::vector<std::string>& fields)
{
  std::string list;
  for (std::size_t i = 0; i < fields.size() && i < 20; ++i) list += (i ? "," : "") + fields[i];
  return list + (fields.size() > 20 ? ",..." : "");
}

// Whether a part's first line, which is not the header, is a row: the plan's fields, of
// which every used one is a number or missing and some used one a number (a header
// names its used columns, and a name is no number).
bool is_data_row(const std::vector<std::string>& fields, const read_plan& plan)
{
  // Extra fields do not rule a row out here, but with fewer the loop below would index past the
  // end.
  if (fields.size() < plan.slot.size()) return false;
  bool number = false;
  for (std::size_t j = 0; j < plan.slot.size(); ++j) {
    if (plan.slot[j] < 0) continue;
    const std::string& field = fields[j];
    double value = 0;
    // The number test comes first, so a numeric missing token such as -999 counts as a number. A
    // line whose used fields are all missing, such as NA,NA, is not taken for a row, as nothing in
    // it tells it from a header.
    if (parse_field_number(field.data(), field.data() + field.size(), value, plan.decimal) == nullptr)
      number = true;
    else if (!is_missing_token(field, plan.missing_tokens))
      return false;
  }
  return number;
}

}  // namespace

// Goes through the parts in order, with first equal to the number of parts until one of them has
// settled the plan. Every part gets an entry, blank ones too, so plan.parts stays indexed as the
// source is.
read_plan settle_read_plan(const text_source& source, const delimited_options& options)
{
  STUDY_CHECK(source.parts() > 0);
  const std::size_t sample_bytes = std::max<std::size_t>(options.sample_bytes, 1);
  read_plan plan;
  std::vector<std::string> header_fields;  // the first part's header, split
  std::size_t first = source.parts();      // the part the plan is settled from
  std::string first_problem;               // why the parts before it hold no rows
  for (std::size_t part = 0; part < source.parts(); ++part) {
    read_part entry;
    entry.name = source.name(part);
    if (first == source.parts()) {
      const part_head head = read_head(source, part, sample_bytes);
      if (head.content >= head.text.size()) {
        // Only the first blank part's problem is kept, for the error thrown when no part has rows.
        // The added line break is discounted, so a file of just a byte order mark counts as empty,
        // while one holding a single line break has only blank lines.
        if (first_problem.empty())
          first_problem = entry.name + (head.text.size() - head.begin == (head.added_line_break ? 1u : 0u)
                                            ? ": the file is empty"
                                            : ": the file holds no rows, only blank lines");
        entry.empty = true;
        plan.parts.push_back(entry);
        continue;
      }
      // The whole lines of sample_bytes from the first line that is not blank, that
      // line whole.
      const char* const data = head.text.data();
      std::size_t sample_end = head.text.size();
      if (head.text.size() - head.content > sample_bytes) {
        // Looks backward for the last line break within the sample. If the first line alone is
        // longer than that, the forward search takes it whole; it must succeed, because a head
        // that is not empty ends in a line break.
        const void* nl = memrchr(data + head.content, '\n', sample_bytes);
        if (!nl) nl = std::memchr(data + head.content, '\n', head.text.size() - head.content);
        sample_end = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
      }
      const std::string_view sample(data + head.begin, sample_end - head.begin);
      const delimited_dialect dialect =
          detect_dialect(sample, options.separator, options.header, options.decimal, options.missing_tokens, entry.name);
      STUDY_CHECK(dialect.fields > 0);  // the sample has a line that is not blank
      // plan_columns returns a new plan, so the entries of the blank parts before this one are set
      // aside and put back.
      std::vector<read_part> earlier = std::move(plan.parts);
      plan = plan_columns(dialect, options, entry.name);
      plan.parts = std::move(earlier);
      plan.header = dialect.header;
      // With no rows in the sample there is nothing to average, and 64 bytes a row stands in.
      plan.bytes_per_row = dialect.sample_rows > 0 ? static_cast<double>(dialect.sample_row_bytes) /
                                                         static_cast<double>(dialect.sample_rows)
                                                   : 64;
      if (dialect.header) {
        const std::size_t stop = head.text.find('\n', head.content);
        split_line(std::string_view(data + head.content, stop - head.content), dialect.separator, header_fields);
      }
      // The dialect's offset counts from the start of the sample, which begins after any byte
      // order mark, so the mark's length is added back.
      entry.data_offset = head.begin + dialect.data_offset;
      entry.data_line = dialect.data_line;
      first = part;
    } else {
      const part_head head = read_head(source, part, 1);
      if (head.content >= head.text.size()) {
        entry.empty = true;
      } else if (plan.header) {
        const std::size_t stop = head.text.find('\n', head.content);
        std::vector<std::string> fields;
        split_line(std::string_view(head.text.data() + head.content, stop - head.content), plan.separator, fields);
        // Equality with the header is tested first, so a header whose names are themselves numbers
        // is skipped as a header in later parts, not read as a row.
        if (fields != header_fields && is_data_row(fields, plan)) {
          // A part cut from a file after its header (as split makes them): its lines are all rows.
          if (plan.headerless_parts++ == 0) plan.headerless_part = entry.name;
          // The rows start right after the byte order mark, not at the first line with content, so
          // blank lines at the front are left to the pass.
          entry.data_offset = head.begin;
        } else if (fields != header_fields) {
          throw data_file_error(entry.name + ": its header (" + listed(fields) + ") is not the header of " +
                                source.name(first) + " (" + listed(header_fields) +
                                "); the parts of a data set share one header");
        } else {
          entry.data_offset = stop + 1;
          entry.data_line =
              std::count(head.text.begin(), head.text.begin() + static_cast<std::ptrdiff_t>(stop), '\n') + 2;
        }
      } else {
        entry.data_offset = head.begin;
      }
    }
    plan.parts.push_back(entry);
  }
  if (first == source.parts()) throw data_file_error(first_problem);
  plan.size_hint = source.size_hint();
  plan.size_bound = source.size_bound();
  // Blocks of about a 160th of the text, 1 to 4 MiB: few enough that the threads seldom
  // meet, small enough that the text in flight stays a small part of a data set.
  plan.block_bytes = options.block_bytes ? options.block_bytes
                                         : std::clamp<std::uint64_t>(plan.size_hint / 160, 1 << 20, 4 << 20);
  return plan;
}

// Headerless parts are reported because a header with other names would be an error, while such a
// part is read from its first line. One part is named alone; for several, the count and the first
// name are given.
std::vector<std::string> plan_notices(const read_plan& plan, const std::string& name)
{
  std::vector<std::string> notices;
  if (plan.trailing)
    notices.push_back(name + ": every row ends in a separator; the empty field after it is passed over, not read as "
                             "a column");
  if (plan.headerless_parts > 0)
    notices.push_back(name + ": the header is in the first part only; " +
                      (plan.headerless_parts == 1 ? plan.headerless_part + " begins"
                                                  : std::to_string(plan.headerless_parts) + " parts (" +
                                                        plan.headerless_part + " the first) begin") +
                      " with a data row, read as one");
  return notices;
}
