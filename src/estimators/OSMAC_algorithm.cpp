#include "estimators/OSMAC_algorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "numerics/cpu.h"
#include "numerics/lanes.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"
#include "models/separated_pilot.h"

OSMAC_algorithm::OSMAC_algorithm(row_stream& fitted, int k_rows, criterion which, seed_source seed_from,
                                 int fit_threads, glm_model fitted_model, bool keep, bool for_full_fit,
                                 sampling_rule sampling)
    : rows(fitted),
      p(fitted.p()),
      k(k_rows),
      kind(which),
      seed(seed_from()),
      threads(std::max(fit_threads, 1)),
      model(fitted_model),
      keep_scores(keep),
      errors_for_full_fit(for_full_fit),
      rule(sampling)
{
}

int OSMAC_algorithm::pilot_size(int rows, int p, int k) { return std::min(std::max(2 * (p + 1), k / 5), rows); }

void OSMAC_algorithm::residual_sizes(const glm_rows& fitted, const model_row& family, const std::vector<double>& beta,
                                     std::size_t first, std::size_t last, double* into)
{
  const std::vector<double>& y = fitted.data->y;
  for (std::size_t i = first; i < last; ++i)
    into[i] = family.residual_size(y[i], family.mean(linear_predictor(fitted, static_cast<int>(i), beta)));
}

int OSMAC_algorithm::passes(const model_row*, sampling_rule sampling)
{
  return sampling.draw == subsample_draw::poisson ? 2 : 3;
}

std::int64_t OSMAC_algorithm::stream_bytes(int p, int k, std::int64_t n, int workers)
{
  const std::int64_t m = p + 1;
  const std::int64_t wanted = pilot_size(std::numeric_limits<int>::max(), p, k);
  const std::int64_t matrices = 8 * bytes_of_doubles(m * m);
  // Both classes' rows while they are drawn, then the pilot, its weights and
  // offsets, IRLS's arrays on it and its tags.
  const std::int64_t pilot = 2 * smallest_tags_bytes(p, wanted, workers) + bytes_of_data_set(wanted, p) +
                             bytes_of_doubles(2 * wanted) + irls_bytes(wanted) + 24 * wanted;
  // The draws while they are placed, then their data set, numbers, weights and
  // offsets with IRLS's arrays on them; the pilot's numbers and weights stay.
  const std::int64_t drawn = bytes_of_data_set(k, p) + bytes_of_doubles(3 * k) + irls_bytes(k);
  const std::int64_t sample = std::max(draw_from_stream_bytes(p, k, n), drawn) + bytes_of_doubles(2 * wanted);
  // Each worker's scores of a unit and its lanes.
  const std::int64_t scores = workers * (bytes_of_doubles(2 * rows_a_unit) + bytes_of_doubles(4 * m + 16));
  return std::max(pilot, sample) + matrices + scores;
}

namespace {

template <class T>
[[gnu::always_inline]] inline T absolute(T v)
{
  if constexpr (std::is_same_v<T, double>)
    return std::fabs(v);
  else {
    typedef long long v4i __attribute__((vector_size(32)));
    return reinterpret_cast<T>(reinterpret_cast<v4i>(v) & ~(v4i{} + (1LL << 63)));  // clears the sign bits
  }
}

// Correctly rounded square roots, so the same in every lane and version: four at once
// with AVX, two and two with the baseline's SSE2.
template <bool avx, class T>
[[gnu::always_inline]] inline T square_root(T v)
{
  if constexpr (std::is_same_v<T, double>) {
    return std::sqrt(v);
  } else if constexpr (avx) {
    return __builtin_ia32_sqrtpd256(v);
  } else {
    typedef double v2d __attribute__((vector_size(16)));
    const v2d low = __builtin_ia32_sqrtpd(v2d{v[0], v[1]});
    const v2d high = __builtin_ia32_sqrtpd(v2d{v[2], v[3]});
    return T{low[0], low[1], high[0], high[1]};
  }
}

// The score of one row (T = double) or of four rows in the lanes of a vector: the
// residual e = y - (beta(0) + sum_j x_j beta(j+1)), then with M^-1 (criterion A)
// v_a = Minv(a,0) + sum_j Minv(a,j+1) x_j and |e| * sqrt(sum_a v_a^2), or without it
// |e| * sqrt(1 + sum_j x_j^2); every sum in index order. norm_of is the root.
template <bool avx, class T>
[[gnu::always_inline]] inline T norm_of(const T* x, int p, const double* Minv)
{
  const int m = p + 1;
  T squares;
  if (Minv) {
    squares = splat<T>(0.0);
    // Two of the v_a at a time, so that their sums run side by side.
    int a = 0;
    for (; a + 2 <= m; a += 2) {
      const double* row = Minv + a * m;
      T v = splat<T>(row[0]);
      T w = splat<T>(row[m]);
      for (int j = 0; j < p; ++j) {
        v += splat<T>(row[j + 1]) * x[j];
        w += splat<T>(row[m + j + 1]) * x[j];
      }
      squares += v * v;
      squares += w * w;
    }
    for (; a < m; ++a) {
      T v = splat<T>(Minv[a * m]);
      for (int j = 0; j < p; ++j) v += splat<T>(Minv[a * m + j + 1]) * x[j];
      squares += v * v;
    }
  } else {
    squares = splat<T>(1.0);
    for (int j = 0; j < p; ++j) squares += x[j] * x[j];
  }
  return square_root<avx>(squares);
}

template <bool avx, class T>
[[gnu::always_inline]] inline T score_of(const T* x, T y, int p, const double* beta, const double* Minv)
{
  T fitted = splat<T>(beta[0]);
  for (int j = 0; j < p; ++j) fitted += x[j] * splat<T>(beta[j + 1]);
  const T e = absolute(y - fitted);
  return e * norm_of<avx>(x, p, Minv);
}

// Scores of rows [first, last) into m: four rows at a time in the lanes of a vector,
// each lane a row's own sums in the scalar order; the rest one row at a time. With
// `given_residuals`, m holds each row's |e| already and the score is |e| times the root.
template <bool avx, bool given_residuals = false>
[[gnu::always_inline]] inline void scores_body(const the_Data& data, int first, int last, const double* beta,
                                               const double* Minv, double* m, v4d* lanes)
{
  const int n = last;
  const int p = data.p;
  const std::size_t stride = static_cast<std::size_t>(data.X.ncol);
  const double* X = data.X.entries.data();
  int i = first;
  for (; i + 4 <= n; i += 4) {
    const double* row = X + static_cast<std::size_t>(i) * stride;
    for (int j = 0; j < p; ++j) lanes[j] = v4d{row[j], row[stride + j], row[2 * stride + j], row[3 * stride + j]};
    v4d s;
    if constexpr (given_residuals) {
      __builtin_memcpy(&s, m + i, sizeof s);
      s = s * norm_of<avx>(lanes, p, Minv);
    } else {
      const v4d y{data.y[i], data.y[i + 1], data.y[i + 2], data.y[i + 3]};
      s = score_of<avx>(lanes, y, p, beta, Minv);
    }
    __builtin_memcpy(m + i, &s, sizeof s);
  }
  for (; i < n; ++i) {
    const double* x = X + static_cast<std::size_t>(i) * stride;
    if constexpr (given_residuals)
      m[i] = m[i] * norm_of<avx>(x, p, Minv);
    else
      m[i] = score_of<avx>(x, data.y[i], p, beta, Minv);
  }
}

}  // namespace

namespace {

// The scores of a unit's rows into `into`, each row's its own: with a family (one
// fitted by IRLS) |y_i - mu~_i| first, then its root on top.
void unit_scores(const row_unit& unit, const std::vector<double>& beta, const double* Minv, const model_row* family,
                 std::vector<double>& into)
{
  const the_Data& rows = *unit.rows;
  if (family) {
    OSMAC_algorithm::residual_sizes({&rows, unit.offset, nullptr}, *family, beta, 0, static_cast<std::size_t>(rows.n),
                                    into.data());
    OSMAC_algorithm::scale_by_norms(rows, Minv, into.data());
  } else {
    std::vector<double> storage;
    auto* lanes = reinterpret_cast<v4d*>(aligned_doubles(storage, (4 * static_cast<std::size_t>(rows.p) + 7) / 8 * 8));
    run_best_kernel([&](auto avx) __attribute__((always_inline)) {
      scores_body<decltype(avx)::value>(rows, 0, rows.n, beta.data(), Minv, into.data(), lanes);
    });
  }
}

}  // namespace

void OSMAC_algorithm::scale_by_norms(const the_Data& rows, const double* Minv, double* into)
{
  std::vector<double> storage;
  auto* lanes = reinterpret_cast<v4d*>(aligned_doubles(storage, (4 * static_cast<std::size_t>(rows.p) + 7) / 8 * 8));
  run_best_kernel([&](auto avx) __attribute__((always_inline)) {
    scores_body<decltype(avx)::value, true>(rows, 0, rows.n, nullptr, Minv, into, lanes);
  });
}

namespace {

// The pilot: its rows in row order, their weights under IRLS, and the rows of the stream.
struct pilot_draw {
  kept_rows kept;
  std::vector<double> weights;
  std::int64_t n = 0;
};

// The seeds derived from the fit's one seed, in the order they are drawn.
struct fit_seeds {
  std::uint64_t pilot = 0;
  std::uint64_t second_class = 0;
  std::uint64_t draws = 0;
};
fit_seeds seeds_of(std::uint64_t seed)
{
  splitmix64 seeds(seed);
  fit_seeds made;
  made.pilot = seeds.next();
  made.second_class = seeds.next();
  made.draws = seeds.next();
  return made;
}

// The places among the kept rows of the `count` of smallest (tag, row) under `seed`, increasing.
std::vector<std::size_t> smallest_of(const kept_rows& kept, std::uint64_t seed, std::int64_t count)
{
  std::vector<std::pair<std::uint64_t, std::size_t>> tags;
  for (std::size_t j = 0; j < kept.rows.size(); ++j) tags.emplace_back(row_tag(seed, kept.rows[j]), j);
  // Rows increase with j, so (tag, j) orders as (tag, row).
  std::sort(tags.begin(), tags.end());
  std::vector<std::size_t> places;
  for (std::int64_t t = 0; t < count; ++t) places.push_back(tags[static_cast<std::size_t>(t)].second);
  std::sort(places.begin(), places.end());
  return places;
}

// The case-control pilot: each class's rows of smallest tag, both in one pass, then the
// case-control draw of r0 that takes each class's rows of smallest tag.
pilot_draw case_control_pilot(row_stream& stream, int wanted, std::uint64_t zero_seed, std::uint64_t one_seed)
{
  const std::vector<std::uint64_t> seeds{zero_seed, one_seed};
  const std::vector<tagged_rows> classes = smallest_tags_by_class(
      stream, "pilot", seeds, wanted, [](const row_unit& u, int i) { return u.rows->y[i] == 0.0 ? 0 : 1; });
  pilot_draw pilot;
  pilot.n = classes[0].rows;
  const std::int64_t r = std::min<std::int64_t>(wanted, pilot.n);
  std::vector<std::size_t> places[2];
  const case_control_rows drawn =
      case_control_draw(r, classes[0].eligible, classes[1].eligible, [&](int c, std::int64_t count) {
        const kept_rows& kept = classes[static_cast<std::size_t>(c)].kept;
        places[c] = smallest_of(kept, seeds[static_cast<std::size_t>(c)], count);
        std::vector<std::int64_t> rows;
        for (std::size_t j : places[c]) rows.push_back(kept.rows[j]);
        return rows;
      });

  const int p = stream.p();
  const bool offset = stream.has_offset();
  pilot.kept.data = the_Data(static_cast<int>(r), p);
  pilot.kept.rows = drawn.rows;
  std::size_t next[2] = {0, 0};
  for (int at = 0; at < static_cast<int>(r); ++at) {
    const int c = drawn.of_ones[static_cast<std::size_t>(at)] ? 1 : 0;
    const kept_rows& from = classes[static_cast<std::size_t>(c)].kept;
    const std::size_t j = places[c][next[c]++];
    pilot.kept.data.y[at] = from.data.y[j];
    std::copy_n(from.data.X.entries.begin() + static_cast<std::ptrdiff_t>(j) * p, p,
                pilot.kept.data.X.entries.begin() + static_cast<std::ptrdiff_t>(at) * p);
    if (offset) pilot.kept.offset.push_back(from.offset[j]);
  }
  pilot.weights = drawn.weights;
  return pilot;
}

}  // namespace

void OSMAC_algorithm::pilot()
{
  const model_row* family = model.by_irls() ? model.family : nullptr;
  const fit_seeds seeds = seeds_of(seed);
  // The pilot's size before its min with n, which the pilot's pass makes.
  const int wanted = pilot_size(std::numeric_limits<int>::max(), p, k);
  pilot_draw drawn_pilot;
  if (family && family->pilot == pilot_rule::case_control) {
    drawn_pilot = case_control_pilot(rows, wanted, seeds.pilot, seeds.second_class);
  } else {
    tagged_rows tagged = smallest_tags(rows, "pilot", seeds.pilot, wanted);
    drawn_pilot.kept = std::move(tagged.kept);
    drawn_pilot.n = tagged.rows;
    if (family) drawn_pilot.weights.assign(drawn_pilot.kept.rows.size(), 1.0);
  }
  n = drawn_pilot.n;
  if (n == 0) {
    drawable = false;
    return;
  }
  const kept_rows& kept = drawn_pilot.kept;
  the_Matrix M;
  if (family) {
    const glm_rows fitted{&kept.data, kept.offset.empty() ? nullptr : kept.offset.data(), drawn_pilot.weights.data()};
    pilot_beta = fit_pilot_without_separation(fitted, *family, model.control, threads).beta;
    if (kind == criterion::A) {
      M = information_at(fitted, *family, pilot_beta, threads);
      double total = 0.0;
      for (double w : drawn_pilot.weights) total += w;
      for (double& entry : M.entries) entry = entry / total;
    }
  } else {
    // The pilot fit keeps its Gram matrix as it came: M is that over r0.
    std::vector<double> pilot_Xty;
    pilot_beta = fit_every_row(kept.data, unit_rows{}, XtX, pilot_Xty, &M);
    for (double& entry : M.entries) entry = entry / static_cast<double>(kept.data.n);
  }
  if (kind == criterion::A) M_inverse = gram_inverse(M);
  if (rule.draw == subsample_draw::poisson) {
    // S^ = n sum w_i m_i / sum w_i over the pilot's rows, each weight 1 without IRLS.
    std::vector<double> m(static_cast<std::size_t>(kept.data.n));
    const row_unit unit{0, &kept.data, kept.offset.empty() ? nullptr : kept.offset.data(), 0};
    unit_scores(unit, pilot_beta, kind == criterion::A ? M_inverse.entries.data() : nullptr, family, m);
    double weighted = 0.0, weights = 0.0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      const double w = family ? drawn_pilot.weights[i] : 1.0;
      weighted += w * m[i];
      weights += w;
    }
    estimated_score_sum = static_cast<double>(n) * weighted / weights;
  }
  pilot_rows = kept.rows;
  pilot_weights = std::move(drawn_pilot.weights);
}

void OSMAC_algorithm::select()
{
  const model_row* family = model.by_irls() ? model.family : nullptr;
  const double* Minv = kind == criterion::A ? M_inverse.entries.data() : nullptr;
  const row_scores score = [&](const row_unit& unit, std::vector<double>& into) {
    unit_scores(unit, pilot_beta, Minv, family, into);
  };
  if (rule.draw == subsample_draw::poisson) {
    select_poisson(score);
    return;
  }
  stream_draws draws =
      draw_by_scores(rows, "scores' total", "draws", score, keep_scores, n, 0.9, k, seeds_of(seed).draws);
  score_sum = draws.score_sum;
  drawable = draws.drawable;
  if (!drawable) return;
  drawn_rows = std::move(draws.kept.rows);
  drawn.data = std::move(draws.kept.data);
  drawn_offset = std::move(draws.kept.offset);
  drawn.weights = inverse_probabilities(draws.probability);
  drawn_probability = std::move(draws.probability);
}

void OSMAC_algorithm::select_poisson(const row_scores& score)
{
  score_sum = estimated_score_sum;
  if (!(score_sum > 0.0) || !std::isfinite(score_sum) || n == 0) {
    drawable = false;
    return;
  }
  const std::uint64_t draw_seed = seeds_of(seed).draws;
  valued_rows kept = rows_valued(rows, "scores and draws", [&](const row_unit& unit, std::vector<double>& into) {
    score(unit, into);
    for (int i = 0; i < unit.rows->n; ++i) {
      double& v = into[static_cast<std::size_t>(i)];
      const double q = probability_of(v);
      v = row_uniform(draw_seed, unit.first_row + i) < q ? q : 0.0;
    }
  });
  drawn_rows = std::move(kept.kept.rows);
  drawn.data = std::move(kept.kept.data);
  drawn_offset = std::move(kept.kept.offset);
  drawn.weights = inverse_probabilities(kept.value);
  drawn_probability = std::move(kept.value);
}

double OSMAC_algorithm::probability_of(double score) const
{
  const double pi = score * (0.9 / score_sum) + (1.0 - 0.9) / static_cast<double>(n);
  return rule.draw == subsample_draw::poisson ? std::min(1.0, static_cast<double>(k) * pi) : pi;
}

std::vector<double> OSMAC_algorithm::logodds_offsets() const
{
  const model_row& family = *model.family;
  const auto r = static_cast<std::size_t>(drawn.data.n);
  std::vector<double> norms(r, 1.0);
  scale_by_norms(drawn.data, kind == criterion::A ? M_inverse.entries.data() : nullptr, norms.data());
  const glm_rows at{&drawn.data, drawn_offset.empty() ? nullptr : drawn_offset.data(), nullptr};
  std::vector<double> offsets(r);
  for (std::size_t i = 0; i < r; ++i) {
    const double mean = family.mean(linear_predictor(at, static_cast<int>(i), pilot_beta));
    const double one = probability_of(family.residual_size(1.0, mean) * norms[i]);
    const double zero = probability_of(family.residual_size(0.0, mean) * norms[i]);
    offsets[i] = (drawn_offset.empty() ? 0.0 : drawn_offset[i]) + std::log(one / zero);
  }
  return offsets;
}

std::vector<double> OSMAC_algorithm::solve()
{
  if (!model.by_irls()) return fit_drawn_sample(drawn, true, XtX, Xty, fitted_gram);
  if (fits_logodds()) {
    logodds_offset = logodds_offsets();
    fitted_rows = {&drawn.data, logodds_offset.data(), nullptr};
    glm = fit_irls(fitted_rows, *model.family, model.control, threads);
    return glm.beta;
  }
  fitted_rows = {&drawn.data, drawn_offset.empty() ? nullptr : drawn_offset.data(), drawn.weights.data()};
  glm = fit_irls(fitted_rows, *model.family, model.control, threads);
  return glm.beta;
}

std::vector<double> OSMAC_algorithm::Execute()
{
  pilot();
  if (!can_select()) return no_estimate(p);
  select();
  if (!can_select()) return no_estimate(p);
  return solve();
}

coefficient_errors OSMAC_algorithm::standard_errors(const std::vector<double>& beta)
{
  if (!drawable) return no_errors(p);
  if (!model.by_irls()) return drawn_sample_errors(drawn, true, beta, fitted_gram);
  if (fits_logodds()) return glm_information_errors(glm);
  const double draws = rule.draw == subsample_draw::poisson ? 1.0 : static_cast<double>(fitted_rows.data->n);
  return weighted_glm_errors(fitted_rows, *model.family, glm, beta, errors_for_full_fit, draws, threads);
}

coefficient_errors OSMAC_algorithm::weighted_glm_errors(const glm_rows& fitted, const model_row& family,
                                                        const irls_fit& fit, const std::vector<double>& beta,
                                                        bool for_full_fit, double draws, int threads)
{
  irls_fit at_estimate = fit;
  at_estimate.beta = beta;
  at_estimate.information = information_at(fitted, family, beta, threads);
  coefficient_errors sandwich = glm_sandwich_errors(fitted, family, at_estimate, threads);
  if (for_full_fit) return sandwich;
  return with_full_fit_variance(std::move(sandwich), at_estimate.information, draws);
}

fit_status OSMAC_algorithm::status() const
{
  if (model.by_irls() && drawable) return status_of(glm);
  return fit_status::fitted;
}

std::optional<glm_summary> OSMAC_algorithm::summary() const
{
  if (!model.by_irls()) return std::nullopt;
  return summary_of(glm, model, drawn.data.n);
}

drawn_rows OSMAC_algorithm::sampled_rows() const
{
  return drawn_rows_of(drawn_rows, drawn_probability, drawn.weights);
}
