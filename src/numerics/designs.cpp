/*
 * Fills a data set's predictors or responses with seeded random values and offers the designs by
 * name. Correlated and lognormal rows come from fill_from_normals, which draws normals in blocks
 * and shares the rows among threads; the mixture design shifts correlated rows, and the normal and
 * uniform designs fill the cells directly. Responses go through fill_response, which reads X, so
 * the predictors must be in place first. The members of the_Data at the end only forward to these
 * functions.
 */
#include "numerics/designs.h"

#include <algorithm>
#include <cmath>

#include "numerics/check.h"
#include "numerics/shares.h"

const std::vector<std::string>& design_names()
{
  // known_design searches this list and design_list prints it in this order. A name added here
  // also needs a branch in generate_design, whose closing check would otherwise pass and leave X
  // as it was.
  static const std::vector<std::string> names{"normal", "correlated", "mixture", "lognormal", "t", "uniform"};
  return names;
}

bool known_design(const std::string& name)
{
  const std::vector<std::string>& names = design_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string design_list()
{
  std::string list;
  for (const std::string& name : design_names()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

namespace {

constexpr double sqrt_2 = 1.4142135623730951;

// Cells or rows below this count are not worth another thread.
constexpr std::size_t cells_per_thread = std::size_t{1} << 16;

// Fills X row by row from the normal deviates of minimal_standard(seed) in the order
// they are drawn: each row takes `per_row` of them, and row(deviates, x, p) writes
// row x from its deviates. The deviates are made a block of rows at a time.
template <class Row>
void fill_from_normals(the_Data& data, std::uint64_t seed, int threads, int per_row, Row row)
{
  // A lognormal design without predictors asks for 0 deviates a row, and the divisions below would
  // then divide by zero.
  if (per_row == 0) return;
  polar_normal_sequence normals(seed, threads);
  // A block holds at most about 2^21 deviates, which bounds the buffer however many rows there
  // are: at 11 a row, 2097152 / 11 gives 190650 rows. A row wider than that still gets a block of
  // one.
  const int block_rows = std::max(1, (1 << 21) / per_row);
  const std::size_t rows_per_thread = std::max<std::size_t>(1, cells_per_thread / static_cast<std::size_t>(per_row));
  std::vector<double> deviates;
  for (int first = 0; first < data.n; first += block_rows) {
    const int rows = std::min(block_rows, data.n - first);
    deviates.resize(static_cast<std::size_t>(rows) * per_row);
    normals.fill(deviates.data(), deviates.size());
    run_in_shares(static_cast<std::size_t>(rows), threads, rows_per_thread,
                  [&](std::size_t, std::size_t share_first, std::size_t share_last) {
                    // Here i counts from the start of the block, which suits the deviates; X needs
                    // `first` added. Shares write separate rows, so they need no locking.
                    for (std::size_t i = share_first; i < share_last; ++i)
                      row(deviates.data() + i * static_cast<std::size_t>(per_row),
                          data.X.entries.data() + (first + i) * static_cast<std::size_t>(data.X.ncol), data.p);
                  });
  }
}

// Gamma deviate of shape 1.5 and scale 2 (chi-squared with 3 degrees of freedom) by
// the Marsaglia-Tsang method, with its own normal source.
double chi_squared_3(minimal_standard& uniform_source, polar_normal& normal)
{
  // The method's constants for shape 1.5: a1 = 1.5 - 1/3 = 1.1667 and a2 = 1 / sqrt(9 * a1) =
  // 0.3086.
  const double a1 = 1.5 - 0.3333333333333333;
  const double a2 = 0.3086066999241838;
  double v;
  for (;;) {
    double w;
    // A normal below about -3.24 makes v negative, which has no logarithm and cannot become a
    // gamma deviate, so another is drawn.
    do {
      w = normal.next(uniform_source);
      v = 1.0 + a2 * w;
    } while (v <= 0.0);
    v = (v * v) * v;
    const double u = uniform_source.uniform();
    // A cheap test that accepts without logarithms; the exact test below decides only the
    // candidates it turns down.
    if (u <= 1.0 - 0.0331 * w * w * w * w) break;
    const double log_u = std::log(u);
    const double log_v = std::log(v);
    if (log_u <= 0.5 * w * w + a1 * (log_v + (1.0 - v))) break;
  }
  return (a1 * v) * 2.0;
}

// y[i] = ((noise(z_i) + beta0) + beta1 * X(i,0)) + ... + betap * X(i,p-1), where z_i
// is the i-th deviate that `normals` fills y with.
template <class Normals, class Noise>
void fill_response(the_Data& data, const std::vector<double>& beta, Normals&& normals, int threads, Noise noise)
{
  // y first holds the raw deviates, and each is then replaced by its response. A row reads no
  // other row's y, so the shares can run in any order.
  normals.fill(data.y.data(), data.y.size());
  const std::size_t rows_per_thread = std::max<std::size_t>(1, cells_per_thread / static_cast<std::size_t>(data.p + 1));
  run_in_shares(data.y.size(), threads, rows_per_thread, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      double value = noise(data.y[i]) + beta[0];
      const double* x = data.X.entries.data() + i * static_cast<std::size_t>(data.X.ncol);
      for (int j = 0; j < data.p; ++j) value = value + beta[j + 1] * x[j];
      data.y[i] = value;
    }
  });
}

}  // namespace


void uniform_design(the_Data& data, std::uint64_t seed, int threads)
{
  // Cell c takes steps 2c+1 and 2c+2 of the generator, so each share of the cells
  // starts from a generator jumped ahead to it.
  run_in_shares(data.X.entries.size(), threads, cells_per_thread, [&](std::size_t, std::size_t first, std::size_t last) {
    minimal_standard source(seed);
    // A share starting at cell 1000 skips 2000 steps and draws steps 2001 and 2002 first, just as
    // a single thread would on reaching that cell.
    source.advance(2 * first);
    for (std::size_t c = first; c < last; ++c) data.X.entries[c] = source.uniform() * (1.0 - 0.0) + 0.0;
  });
}

void normal_design(the_Data& data, std::uint64_t seed, int threads)
{
  // The cells are the deviates in their order: made straight into X.
  polar_normal_sequence(seed, threads).fill(data.X.entries.data(), data.X.entries.size());
}

void correlated_design(the_Data& data, std::uint64_t seed, int threads)
{
  fill_from_normals(data, seed, threads, data.p + 1, [](const double* deviates, double* row, int columns) {
    const double common = deviates[0] / sqrt_2;
    for (int j = 0; j < columns; ++j) row[j] = deviates[j + 1] / sqrt_2 + common;
  });
}

void mixture_design(the_Data& data, std::uint64_t seed, rand_stream& labels, int threads)
{
  const int n = data.n;
  if (n == 0) return;
  std::vector<bool> upper_component(n);
  // The labels come from the caller's stream, which moves on by n draws. `seed` does not govern
  // them, so repeating a mixture also needs the label stream in the same state.
  for (int i = 0; i < n; ++i) upper_component[i] = (labels.next() % 2) == 1;
  // This must come before the shifts below, since it overwrites X.
  correlated_design(data, seed, threads);
  for (int i = 0; i < n; ++i) {
    double* row = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    for (int j = 0; j < data.p; ++j) row[j] = upper_component[i] ? row[j] + 1.0 : row[j] - 1.0;
  }
}

void lognormal_design(the_Data& data, std::uint64_t seed, int threads)
{
  fill_from_normals(data, seed, threads, data.p, [](const double* deviates, double* row, int columns) {
    for (int j = 0; j < columns; ++j) row[j] = std::exp(deviates[j] * 1.0 + 0.0);
  });
}

void t_design(the_Data& data, std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal numerator;
  polar_normal gamma_normal;
  // The rejection loops in chi_squared_3 take a varying number of draws, so where a cell starts in
  // the generator is unknown until the cells before it are done. That is why this design is not
  // split into shares.
  for (double& cell : data.X.entries) {
    const double z = numerator.next(source);
    const double g = chi_squared_3(source, gamma_normal);
    cell = z * std::sqrt(3.0 / g);
  }
}

void normal_responses(the_Data& data, const std::vector<double>& beta, std::uint64_t seed, int threads)
{
  fill_response(data, beta, polar_normal_sequence(seed, threads), threads, [](double z) { return z * 1.0 + 0.0; });
}

void normal_responses(the_Data& data, const std::vector<double>& beta, splitmix64 generator)
{
  // `generator` is a copy, so the caller's own does not advance: passing it again unchanged
  // repeats the same noise.
  fill_response(data, beta, polar_normal_stream<splitmix64>(generator, 1), 1, [](double z) { return z * 1.0 + 0.0; });
}

void chi_squared_responses(the_Data& data, const std::vector<double>& beta, std::uint64_t seed, int threads)
{
  // z^2 has mean 1 and variance 2, so this noise has mean 0 and variance 1. It is skewed and never
  // falls below -1 / sqrt(2): z = 0 gives -0.707, z = 2 gives 2.121.
  fill_response(data, beta, polar_normal_sequence(seed, threads), threads,
                [](double z) { return (z * z - 1.0) / sqrt_2; });
}

void generate_design(the_Data& data, const std::string& name, std::uint64_t seed, rand_stream& labels, int threads)
{
  if (name == "normal")
    normal_design(data, seed, threads);
  else if (name == "correlated")
    correlated_design(data, seed, threads);
  else if (name == "mixture")
    mixture_design(data, seed, labels, threads);
  else if (name == "lognormal")
    lognormal_design(data, seed, threads);
  else if (name == "t")
    t_design(data, seed);
  else if (name == "uniform")
    uniform_design(data, seed, threads);
  else
    STUDY_CHECK(known_design(name));
}

// ---- The specified names of the designs, as members of the data set ---------------

void the_Data::uniform_generate(std::uint64_t seed) { uniform_design(*this, seed, 1); }
// Both overloads of a pair reach the same generator, so a seed gives the same values through
// either. `threads` has no default, which keeps a call with the seed alone unambiguous.
void the_Data::uniform_generate(std::uint64_t seed, int threads) { uniform_design(*this, seed, threads); }
void the_Data::normal_generate(std::uint64_t seed) { normal_design(*this, seed, 1); }
void the_Data::normal_generate(std::uint64_t seed, int threads) { normal_design(*this, seed, threads); }
void the_Data::normal_equal_correlation_generate(std::uint64_t seed) { correlated_design(*this, seed, 1); }
void the_Data::normal_equal_correlation_generate(std::uint64_t seed, int threads)
{
  correlated_design(*this, seed, threads);
}
void the_Data::normal_mixture_generate(std::uint64_t seed, rand_stream& labels) { mixture_design(*this, seed, labels, 1); }
void the_Data::normal_mixture_generate(std::uint64_t seed, rand_stream& labels, int threads)
{
  mixture_design(*this, seed, labels, threads);
}
void the_Data::lognormal_generate(std::uint64_t seed) { lognormal_design(*this, seed, 1); }
void the_Data::lognormal_generate(std::uint64_t seed, int threads) { lognormal_design(*this, seed, threads); }
void the_Data::t_generate(std::uint64_t seed) { t_design(*this, seed); }
void the_Data::normal_generate_y(const std::vector<double>& beta, std::uint64_t seed)
{
  normal_responses(*this, beta, seed, 1);
}
void the_Data::normal_generate_y(const std::vector<double>& beta, std::uint64_t seed, int threads)
{
  normal_responses(*this, beta, seed, threads);
}
void the_Data::chi_squared_generate_y(const std::vector<double>& beta, std::uint64_t seed)
{
  chi_squared_responses(*this, beta, seed, 1);
}
void the_Data::chi_squared_generate_y(const std::vector<double>& beta, std::uint64_t seed, int threads)
{
  chi_squared_responses(*this, beta, seed, threads);
}
