// A fuzz target of the delimited reader. The first byte picks the options, the second
// the sample size and the decimal separator, the rest is the text. Whatever the bytes, the read gives a data set
// or a data_file_error, never a crash, a hang or undefined behaviour; and the text read
// again on two threads in tiny blocks gives the same data set bit for bit, or the same
// error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "io/delimited_dialect.h"
#include "io/delimited_reader.h"

namespace {

// What a read gave, as bytes: the data set and its names, or the error's text.
std::string outcome(std::string_view text, const delimited_options& options)
{
  try {
    const delimited_data d = parse_delimited(text, options, "fuzz");
    if (d.data.X.entries.size() != d.data.y.size() * static_cast<std::size_t>(d.data.p) ||
        d.predictor_names.size() != static_cast<std::size_t>(d.data.p))
      __builtin_trap();
    std::string out = "n " + std::to_string(d.data.n) + " p " + std::to_string(d.data.p) + " dropped " +
                      std::to_string(d.dropped_rows) + " sep " + d.separator + " header " +
                      std::to_string(d.header) + " " + d.response_name;
    for (const std::string& name : d.predictor_names) out += "," + name;
    out.append(reinterpret_cast<const char*>(d.data.y.data()), d.data.y.size() * sizeof(double));
    out.append(reinterpret_cast<const char*>(d.data.X.entries.data()), d.data.X.entries.size() * sizeof(double));
    return out;
  } catch (const data_file_error& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2) return 0;
  const unsigned mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  static const std::optional<char> separators[] = {std::nullopt, ',', '\t', ';', ' '};
  delimited_options options;
  options.separator = separators[mode % 5];
  if (mode / 5 % 3) options.header = mode / 5 % 3 == 1;
  options.drop_missing = mode / 15 % 2 == 1;
  if (mode / 30 % 2) options.missing_tokens = {"-1", "x", ""};
  switch (mode / 60 % 4) {
    case 1:
      options.response = "2";
      options.predictors = {"1"};
      break;
    case 2:
      options.response = "y";
      break;
    case 3:
      options.predictors = {"x", "3"};
      break;
    default:
      break;
  }
  options.sample_bytes = 1 + data[1] % 128;
  if (data[1] & 128) options.decimal = ',';

  try {
    detect_dialect(text, options.separator, options.header, options.decimal, options.missing_tokens, "fuzz");
  } catch (const data_file_error&) {
  }

  const std::string once = outcome(text, options);
  options.threads = 2;
  options.block_bytes = 1 + data[1] % 7;
  if (outcome(text, options) != once) __builtin_trap();
  return 0;
}
