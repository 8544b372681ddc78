// Writes a synthetic data set in the study's input format: one row per line, the
// response first, then the predictors.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "numerics/data.h"
#include "study/study_sizes.h"

namespace {

const char* const usage =
    "usage: generate_data [--design NAME] [--rows N] [--seed S] [--beta B0,B1,...,B8]\n"
    "                     [--noise normal|chi2] [--out PATH]\n"
    "\n"
    "Writes a synthetic data set of 8 predictors in the format data_analysis reads.\n"
    "  --design NAME  predictor design: normal, correlated, mixture, lognormal, t or\n"
    "                 uniform (default t: Student t with 3 degrees of freedom)\n"
    "  --rows N       number of rows (default 382168, what the study reads)\n"
    "  --seed S       seed of the generators (default: the clock); the same seed gives\n"
    "                 the same file, except for the mixture design's labels\n"
    "  --beta LIST    the 9 coefficients, intercept first, separated by commas\n"
    "                 (default all 1.0)\n"
    "  --noise KIND   normal (default) or chi2 (standardised chi-squared, 1 degree)\n"
    "  --out PATH     output file (default data/data.txt); written whole, then renamed\n"
    "  --help         this text\n";

struct options {
  std::string design = "t";
  int rows = study_defaults.rows;
  std::optional<std::uint64_t> seed;
  std::vector<double> beta = std::vector<double>(study_defaults.predictors + 1, 1.0);
  std::string noise = "normal";
  std::string out = "data/data.txt";
};

[[noreturn]] void bad_usage(const std::string& message)
{
  std::cerr << "generate_data: " << message << "\n" << "Try 'generate_data --help'.\n";
  std::exit(2);
}

template <class Number>
Number parse_whole(const std::string& option, const std::string& text)
{
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    bad_usage(option + " takes a number, not '" + text + "'");
  return value;
}

std::vector<double> parse_beta(const std::string& text)
{
  std::vector<double> beta;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    beta.push_back(parse_whole<double>("--beta", item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (beta.size() != static_cast<std::size_t>(study_defaults.predictors + 1))
    bad_usage("--beta takes " + std::to_string(study_defaults.predictors + 1) + " coefficients, got " +
              std::to_string(beta.size()));
  return beta;
}

options parse(int argc, char** argv)
{
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      std::exit(0);
    }
    const bool known = arg == "--design" || arg == "--rows" || arg == "--seed" || arg == "--beta" ||
                       arg == "--noise" || arg == "--out";
    if (!known) bad_usage((arg.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + arg + "'");
    if (i + 1 >= argc) bad_usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--design") {
      o.design = value;
    } else if (arg == "--rows") {
      o.rows = parse_whole<int>(arg, value);
      if (o.rows < 0) bad_usage("--rows must not be negative");
    } else if (arg == "--seed") {
      o.seed = parse_whole<std::uint64_t>(arg, value);
    } else if (arg == "--beta") {
      o.beta = parse_beta(value);
    } else if (arg == "--noise") {
      if (value != "normal" && value != "chi2") bad_usage("--noise is normal or chi2, not '" + value + "'");
      o.noise = value;
    } else {
      o.out = value;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv)
{
  const options o = parse(argc, argv);
  // Two streams from one seed: the design's and the response's.
  const std::uint64_t seed = o.seed ? *o.seed : static_cast<std::uint64_t>(wall_clock_ns());

  the_Data data(o.rows, study_defaults.predictors);
  if (o.design == "normal")
    data.normal_generate(seed);
  else if (o.design == "correlated")
    data.normal_equal_correlation_generate(seed);
  else if (o.design == "mixture")
    data.normal_mixture_generate(seed);
  else if (o.design == "lognormal")
    data.lognormal_generate(seed);
  else if (o.design == "t")
    data.t_generate(seed);
  else if (o.design == "uniform")
    data.uniform_generate(seed);
  else
    bad_usage("unknown design '" + o.design +
              "' (normal, correlated, mixture, lognormal, t or uniform)");

  const std::uint64_t response_seed = seed + 1;
  if (o.noise == "chi2")
    data.chi_squared_generate_y(o.beta, response_seed);
  else
    data.normal_generate_y(o.beta, response_seed);

  const std::filesystem::path out(o.out);
  const std::filesystem::path partial = out.string() + ".partial";
  try {
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    data.writeFile(partial.c_str());
    std::filesystem::rename(partial, out);
  } catch (const data_file_error& error) {
    std::cerr << "generate_data: " << error.what() << "\n";
    std::filesystem::remove(partial);
    return 1;
  } catch (const std::filesystem::filesystem_error& error) {
    std::cerr << "generate_data: " << error.what() << "\n";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return 1;
  }
  std::cerr << "generate_data: wrote " << o.rows << " rows (" << o.design << " design, " << o.noise
            << " noise, seed " << seed << ") to " << o.out << "\n";
  return 0;
}
