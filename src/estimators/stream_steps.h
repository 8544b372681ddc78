#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/row_stream.h"
#include "numerics/check.h"
#include "numerics/data.h"

// The steps the streamed fits share: a fit of a row stream reads the rows in passes
// (io/row_stream.h) and holds only what these steps keep, bounded whatever n is. Every
// draw and tie order is a function of (seed, row number), and every sum over the rows
// adds the units' partial sums in row order, so that a fit has the same bits from any
// source of the same rows, on any number of threads.

// A row's own random number under a seed: the same for row r whatever reads it. The
// row's number is spread by row * row_tag_step + row_tag_start (mod 2^64), which a
// loop over rows in order may step by adding row_tag_step, and mixed with the seed.
inline constexpr std::uint64_t row_tag_step = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint64_t row_tag_start = 0x632be59bd9b4e019ULL;
inline std::uint64_t row_tag_of_spread(std::uint64_t seed, std::uint64_t spread)
{
  std::uint64_t z = seed ^ spread;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
inline std::uint64_t row_tag(std::uint64_t seed, std::int64_t row)
{
  return row_tag_of_spread(seed, static_cast<std::uint64_t>(row) * row_tag_step + row_tag_start);
}

// A row's own uniform in [0, 1) under a seed: the top 53 bits of its tag.
inline double row_uniform(std::uint64_t seed, std::int64_t row)
{
  return static_cast<double>(row_tag(seed, row) >> 11) * 0x1.0p-53;
}

// Rows kept by a streamed fit, in row order: their values, numbers and offsets.
struct kept_rows {
  the_Data data{0, 0};
  std::vector<std::int64_t> rows;  // the data set's number of each
  std::vector<double> offset;      // each one's offset; empty for a stream without offsets
};

// ---- Gram sums ----------------------------------------------------------------------
// The normal equations of every row of a stream, (p+1) x (p+1) lower triangle and p+1
// right-hand sides, in one pass: each unit's sums as accumulate_gram makes them, from
// zero, then the units' sums added in row order. Under a rule that drops aliased
// columns each unit sums about its own first row, and its sums are brought to the
// first unit's means (move_shift) before they are added: the stream's sums about its
// first unit's means. With `weights`, a unit's rows are weighted: weights(unit, factor,
// working) fills factor (a row's multiplier) and, when it sets `working` to
// unit.rows->n values, the response in place of y (IRLS's working rows); without,
// ordinary rows.
struct stream_gram {
  the_Matrix XtX;            // lower triangle and diagonal
  std::vector<double> Xty;   // p+1
  std::vector<double> sums;  // the further sums of the pass that makes them (below)
  std::int64_t rows = 0;     // rows summed
  std::int64_t dropped = 0;  // rows the pass left out for a missing value
};
using unit_weights = std::function<void(const row_unit& unit, std::vector<double>& factor, std::vector<double>& working)>;
stream_gram gram_of_stream(row_stream& stream, const std::string& pass_name, const unit_weights& weights = {});
// The same pass making `width` further sums too: weights(unit, factor, working, sums)
// also adds the unit's terms, in row order, onto `sums` (zeros when it starts), and
// the units' sums are added in row order as the Gram sums are, into stream_gram::sums
// (IRLS's deviance beside its working Gram sums).
using unit_weights_and_sums = std::function<void(const row_unit& unit, std::vector<double>& factor,
                                                 std::vector<double>& working, double* sums)>;
stream_gram gram_of_stream(row_stream& stream, const std::string& pass_name, int width,
                           const unit_weights_and_sums& weights);

// Sums of per-row values over every row of a stream, in one pass: values(unit, into)
// writes unit.rows->n rows of `width` values each into `into` (resized already); the
// result is `width` sums, each a running sum in row order within a unit, the units'
// sums added in row order.
struct stream_sums {
  std::vector<double> sums;
  std::int64_t rows = 0;
};
using row_values = std::function<void(const row_unit& unit, std::vector<double>& into)>;
stream_sums sums_of_stream(row_stream& stream, const std::string& pass_name, int width, const row_values& values);
// The same, the callback adding each unit's terms in row order onto `sums` (`width`
// zeros when it starts) instead of listing them.
using unit_terms = std::function<void(const row_unit& unit, double* sums)>;
stream_sums sums_of_units(row_stream& stream, const std::string& pass_name, int width, const unit_terms& terms);

// ---- Rows by tag ----------------------------------------------------------------------
// The r rows of smallest row_tag(seed, row) among those `eligible` accepts (every row
// when null), kept with their values, in row order, in one pass: r rows drawn without
// replacement, every set of r equally likely, the same whatever reads them. Also the
// rows the pass saw. Holds r rows a worker.
struct tagged_rows {
  kept_rows kept;
  std::int64_t rows = 0;     // rows of the stream
  std::int64_t eligible = 0; // of those, the ones eligible accepts
  std::int64_t dropped = 0;
};
using row_test = std::function<bool(const row_unit& unit, int i)>;
tagged_rows smallest_tags(row_stream& stream, const std::string& pass_name, std::uint64_t seed, std::int64_t r,
                          const row_test& eligible = {});
// The same of every row, rows whose tag is above `ceiling` left out of the candidates
// (so that they cost no copy): when fewer than r rows (or than the stream's rows) are
// at or below it, the pass is made again without it, so that the rows are the same
// whatever the ceiling. smallest_tags of every row puts the ceiling, on a stream that
// knows its rows before the pass, where fewer than r are below it about once in a
// billion.
tagged_rows smallest_tags_below(row_stream& stream, const std::string& pass_name, std::uint64_t seed, std::int64_t r,
                                std::uint64_t ceiling);
// The same for several classes of rows in one pass: class_of(unit, i) gives a row's
// class, 0 .. seeds.size()-1, or -1 for none; each class's r rows of smallest tag under
// its own seed, and its rows counted as `eligible`.
using row_class = std::function<int(const row_unit& unit, int i)>;
std::vector<tagged_rows> smallest_tags_by_class(row_stream& stream, const std::string& pass_name,
                                                const std::vector<std::uint64_t>& seeds, std::int64_t r,
                                                const row_class& class_of);
// The bytes smallest_tags holds on `workers` workers (for each class of smallest_tags_by_class).
std::int64_t smallest_tags_bytes(int p, std::int64_t r, int workers);

// Rows by number: the listed rows (increasing, repeats allowed) kept in one pass.
kept_rows rows_numbered(row_stream& stream, const std::string& pass_name, const std::vector<std::int64_t>& rows);

// ---- Draws by probability ---------------------------------------------------------------
// k draws with replacement of rows whose probabilities are
//   pi_i = score_i * scale + uniform_part,  scale = share / S,  uniform_part = (1 - share) / n,
// S the sum of the scores (each unit's in row order, the units' added in order), in two
// passes over the stream:
// - the first sums each unit's scores and counts its rows;
// - between, unit u's total P_u = S_u * scale + n_u * uniform_part, their running sums C_u
//   in row order, T = the last, and the k uniforms of sorted_uniforms (numerics/sampling.h) from
//   `generator_seed` (sorted, u_j * T);
// - the second places each draw x in the first unit with x < C_u (the last unit of positive
//   probability when rounding puts x at or past T), at its first row i with x < c_i, c the
//   running sum of the unit's pi onward from C_{u-1}, or at the unit's last row of positive
//   probability when rounding leaves x past them all.
// score(unit, into) writes unit.rows->n scores. Returns the drawn rows in row order, a
// row drawn twice kept twice, with each one's pi; or nothing drawn (drawable false) when
// a score is negative or not finite, or S is not positive. Holds 8 bytes a unit and k
// rows.
struct stream_draws {
  kept_rows kept;
  std::vector<double> probability;  // pi of each kept row
  std::int64_t rows = 0;
  double score_sum = 0.0;           // S
  bool drawable = true;
};
using row_scores = std::function<void(const row_unit& unit, std::vector<double>& into)>;
stream_draws draw_from_stream(row_stream& stream, const std::string& first_pass, const std::string& second_pass,
                              const row_scores& score, double share, int k, std::uint64_t generator_seed);
std::int64_t draw_from_stream_bytes(int p, int k, std::int64_t rows);

// draw_from_stream, where `keep` (the stream's `rows` rows in memory) with each row's
// score kept from the first pass for the second (kept_scores, below): the same draws.
stream_draws draw_by_scores(row_stream& stream, const std::string& first_pass, const std::string& second_pass,
                            const row_scores& score, bool keep, std::int64_t rows, double share, int k,
                            std::uint64_t generator_seed);
// 1/pi of each draw: its weight in a weighted fit of the draws.
std::vector<double> inverse_probabilities(const std::vector<double>& probability);

// Rows kept by a value of their own: values(unit, into) writes unit.rows->n values (into
// resized already), and the rows whose value is above 0 are kept, in row order, each
// with its value, in one pass. Holds the kept rows.
struct valued_rows {
  kept_rows kept;
  std::vector<double> value;  // each kept row's value
  std::int64_t rows = 0;      // rows of the stream
};
valued_rows rows_valued(row_stream& stream, const std::string& pass_name, const row_scores& values);

// The two passes of draw_from_stream apart, for a fit that draws in an order of its
// own (and perhaps again). The first pass and what comes after it: the units' running
// sums C_u of pi, their total T, and whether the scores can be drawn by.
struct draw_totals {
  std::vector<double> cumulative;  // C_u, one a unit
  double total = 0.0;              // T, the last C_u
  double scale = 0.0;
  double uniform_part = 0.0;
  std::size_t last_positive = 0;   // the last unit of positive probability
  std::int64_t rows = 0;
  double score_sum = 0.0;          // S
  bool drawable = true;
};
draw_totals total_scores(row_stream& stream, const std::string& pass_name, const row_scores& score, double share);
// The second pass: the draws at targets x_j in [0, T] (in any order), each placed by
// draw_from_stream's rule with the same scores; returned in the targets' order, each
// with its pi. `totals` must be drawable.
stream_draws place_draws(row_stream& stream, const std::string& pass_name, const row_scores& score,
                         const draw_totals& totals, const std::vector<double>& targets);
// The same pass keeping only each row's first draw, in the targets' order, and none of
// the rows `skip` lists (increasing): the draws of rows new to a fit that draws distinct
// rows, the others' values never copied.
stream_draws place_first_draws(row_stream& stream, const std::string& pass_name, const row_scores& score,
                               const draw_totals& totals, const std::vector<double>& targets,
                               const std::vector<std::int64_t>& skip);

// ---- Leverages ------------------------------------------------------------------------
// The statistical leverages of a stream's rows (numerics/leverage.h) as scores to draw
// by: the Gram sums of every row in one pass and B, their inverse; then each row's
// leverage x~' B x~, each row's its own, as leverages_of_rows sums it.
struct stream_leverages {
  the_Matrix B;
  std::int64_t rows = 0;  // rows of the stream
};
stream_leverages leverages_of_stream(row_stream& stream, const std::string& pass_name);
// The leverages under B as the scores of draw_from_stream; B must outlive them.
row_scores leverage_scores(const the_Matrix& B);

// ---- Scores kept in memory ------------------------------------------------------------
// Where the rows are in memory, a fit that draws by scores may keep each row's score
// from the first pass of draw_from_stream (8 bytes a row) for the placing pass to read
// instead of scoring its units again: the same values, so the same bits. The first
// pass after construction scores and keeps; later passes read what it kept.
class kept_scores {
 public:
  kept_scores(const row_stream& stream, std::int64_t rows, row_scores score)
      : stream_(stream),
        first_pass_(stream.passes() + 1),
        kept_(static_cast<std::size_t>(rows)),
        score_(std::move(score))
  {
  }
  // Each row's score, once the first pass has kept them.
  const std::vector<double>& kept() const { return kept_; }
  // The scores as draw_from_stream takes them; valid while this lives.
  row_scores scores()
  {
    return [this](const row_unit& unit, std::vector<double>& into) {
      const auto n = static_cast<std::size_t>(unit.rows->n);
      STUDY_CHECK(static_cast<std::size_t>(unit.first_row) + n <= kept_.size());
      double* kept = kept_.data() + unit.first_row;
      if (stream_.passes() == first_pass_) {
        score_(unit, into);
        std::copy_n(into.data(), n, kept);
      } else {
        std::copy_n(kept, n, into.data());
      }
    };
  }

 private:
  const row_stream& stream_;
  const int first_pass_;
  std::vector<double> kept_;
  const row_scores score_;
};
