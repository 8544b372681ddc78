#include "estimators/OSMAC_algorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "numerics/cpu.h"
#include "numerics/lanes.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"
#include "numerics/shares.h"

OSMAC_algorithm::OSMAC_algorithm(the_Data* data, int k_rows, criterion which, seed_source seed, int fit_threads,
                                 glm_model fitted_model)
    : r0(pilot_size(data->n, data->p, k_rows)),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      kind(which),
      generator(seed()),
      threads(std::max(fit_threads, 1)),
      model(fitted_model)
{
}

int OSMAC_algorithm::pilot_size(int rows, int p, int k) { return std::min(std::max(2 * (p + 1), k / 5), rows); }

std::int64_t OSMAC_algorithm::scratch_bytes(int rows, int p, int k)
{
  const int r0 = pilot_size(rows, p, k);
  const std::int64_t pilot = draw_without_replacement_bytes(rows, r0) + bytes_of_data_set(r0, p);
  const std::int64_t sample = 2 * bytes_of_doubles(rows) + drawn_sample_bytes(k, p);
  return bytes_of_ints(r0) + std::max(pilot, sample);
}

std::int64_t OSMAC_algorithm::glm_scratch_bytes(int rows, int p, int k)
{
  const int r0 = pilot_size(rows, p, k);
  // The pilot (its rows, weights and data set) and its rows' copy stay; while it is
  // fitted, IRLS's arrays; then M~'s weights.
  const std::int64_t held = 2 * bytes_of_ints(r0) + bytes_of_doubles(r0) + bytes_of_data_set(r0, p);
  const std::int64_t pilot = std::max(glm_pilot_bytes(rows, p, r0), held + bytes_of_doubles(r0));
  const std::int64_t sample = 2 * bytes_of_doubles(rows) + drawn_sample_bytes(k, p) + irls_bytes(k);
  return std::max(pilot, held + sample);
}

void OSMAC_algorithm::pilot()
{
  if (model.by_irls()) {
    glm_pilot_fit = fit_glm_pilot(*data_set, model, r0, generator, threads);
    pilot_rows = glm_pilot_fit.rows;
    pilot_beta = glm_pilot_fit.fit.beta;
    if (kind == criterion::A) {
      the_Matrix M = information_at(glm_pilot_fit.fitted(), *model.family, pilot_beta, threads);
      double total = 0.0;
      for (double w : glm_pilot_fit.weights) total += w;
      for (double& entry : M.entries) entry = entry / total;
      M_inverse = gram_inverse(M);
    }
    return;
  }
  pilot_rows = draw_without_replacement(n, r0, generator);
  // The pilot fit keeps its Gram matrix as it came: M is that over r0.
  the_Matrix M;
  pilot_beta = fit_every_row(gather_rows(*data_set, pilot_rows), unit_rows{}, XtX, Xty, &M);
  if (kind == criterion::A) {
    for (double& entry : M.entries) entry = entry / static_cast<double>(r0);
    M_inverse = gram_inverse(M);
  }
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

void OSMAC_algorithm::compute()
{
  probabilities.assign(n, 0.0);
  // Each row's score is its own: chunks of rows on the fit's threads, each with room
  // of its own for four rows' predictors.
  constexpr std::size_t chunk_rows = 4096;
  const std::size_t room = (4 * static_cast<std::size_t>(p) + 7) / 8 * 8;
  std::vector<double> storage;
  double* lanes = aligned_doubles(storage, room * chunk_workers(n, threads, chunk_rows));
  const double* Minv = kind == criterion::A ? M_inverse.entries.data() : nullptr;
  if (model.by_irls()) {
    // |y_i - mu~_i| first, each row's own, then its root on top.
    const glm_rows rows{data_set, model.offset, nullptr};
    const glm_family& family = *model.family;
    run_in_chunks(n, threads, chunk_rows, [&](int worker, std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i)
        probabilities[i] = std::fabs(data_set->y[i] - family.mean(linear_predictor(rows, static_cast<int>(i), pilot_beta)));
      run_best_kernel([&](auto avx) __attribute__((always_inline)) {
        scores_body<decltype(avx)::value, true>(*data_set, static_cast<int>(first), static_cast<int>(last),
                                                pilot_beta.data(), Minv, probabilities.data(),
                                                reinterpret_cast<v4d*>(lanes + room * worker));
      });
    });
  } else {
    run_in_chunks(n, threads, chunk_rows, [&](int worker, std::size_t first, std::size_t last) {
      run_best_kernel([&](auto avx) __attribute__((always_inline)) {
        scores_body<decltype(avx)::value>(*data_set, static_cast<int>(first), static_cast<int>(last),
                                          pilot_beta.data(), Minv, probabilities.data(),
                                          reinterpret_cast<v4d*>(lanes + room * worker));
      });
    });
  }

  double sum = 0.0;
  for (double score : probabilities) sum += score;
  score_sum = sum;
  mix_with_uniform(probabilities, 0.9 / sum, 0.1 / static_cast<double>(n), cumulative_probabilities);
}

bool OSMAC_algorithm::can_select() const
{
  return score_sum > 0.0 && can_draw(probabilities, cumulative_probabilities);
}

void OSMAC_algorithm::select()
{
  drawn = draw_sample(*data_set, probabilities, cumulative_probabilities, k, generator);
}

std::vector<double> OSMAC_algorithm::solve()
{
  if (!model.by_irls()) return fit_drawn_sample(drawn, true, XtX, Xty, fitted_gram);
  if (model.offset)
    for (int i : drawn.rows) drawn_offset.push_back(model.offset[i]);
  fitted_rows = {&drawn.data, model.offset ? drawn_offset.data() : nullptr, drawn.weights.data()};
  glm = fit_irls(fitted_rows, *model.family, model.control, threads);
  return glm.beta;
}

std::vector<double> OSMAC_algorithm::Execute()
{
  if (n == 0) return no_estimate(p);
  pilot();
  compute();
  if (!can_select()) return no_estimate(p);
  select();
  return solve();
}

coefficient_errors OSMAC_algorithm::standard_errors(const std::vector<double>& beta)
{
  if (!model.by_irls()) return drawn_sample_errors(drawn, true, beta, fitted_gram);
  if (drawn.rows.empty()) return no_errors(p);
  // The bread at the estimate itself, not at the means of IRLS's last step.
  irls_fit at_estimate = glm;
  at_estimate.beta = beta;
  at_estimate.information = information_at(fitted_rows, *model.family, beta, threads);
  return glm_sandwich_errors(fitted_rows, *model.family, at_estimate, threads);
}

fit_status OSMAC_algorithm::status() const
{
  if (model.by_irls() && !drawn.rows.empty()) return status_of(glm);
  return fit_status::fitted;
}

std::optional<glm_summary> OSMAC_algorithm::summary() const
{
  if (!model.by_irls()) return std::nullopt;
  return summary_of(glm, model, drawn.data.n);
}

int OSMAC_algorithm::rows_used() const { return static_cast<int>(drawn.rows.size()); }

namespace {

// The scores of a unit's rows into `into`, each as compute makes a row's: with a family
// (one fitted by IRLS) |y_i - mu~_i| first, then its root on top.
void unit_scores(const row_unit& unit, const std::vector<double>& beta, const double* Minv, const glm_family* family,
                 std::vector<double>& into)
{
  const the_Data& rows = *unit.rows;
  std::vector<double> storage;
  auto* lanes = reinterpret_cast<v4d*>(aligned_doubles(storage, (4 * static_cast<std::size_t>(rows.p) + 7) / 8 * 8));
  if (family) {
    const glm_rows fitted{&rows, unit.offset, nullptr};
    for (int i = 0; i < rows.n; ++i)
      into[static_cast<std::size_t>(i)] = std::fabs(rows.y[i] - family->mean(linear_predictor(fitted, i, beta)));
    run_best_kernel([&](auto avx) __attribute__((always_inline)) {
      scores_body<decltype(avx)::value, true>(rows, 0, rows.n, beta.data(), Minv, into.data(), lanes);
    });
  } else {
    run_best_kernel([&](auto avx) __attribute__((always_inline)) {
      scores_body<decltype(avx)::value>(rows, 0, rows.n, beta.data(), Minv, into.data(), lanes);
    });
  }
}

// The pilot of a streamed fit: its rows in row order, their weights under IRLS, and
// the rows of the stream.
struct stream_pilot {
  kept_rows kept;
  std::vector<double> weights;
  std::int64_t n = 0;
};

// Which of the kept rows have the `count` smallest (tag, row) under `seed`.
std::vector<bool> smallest_of(const kept_rows& kept, std::uint64_t seed, std::int64_t count)
{
  std::vector<std::pair<std::uint64_t, std::size_t>> tags;
  for (std::size_t j = 0; j < kept.rows.size(); ++j) tags.emplace_back(row_tag(seed, kept.rows[j]), j);
  // Rows increase with j, so (tag, j) orders as (tag, row).
  std::sort(tags.begin(), tags.end());
  std::vector<bool> taken(kept.rows.size(), false);
  for (std::int64_t t = 0; t < count; ++t) taken[tags[static_cast<std::size_t>(t)].second] = true;
  return taken;
}

// The case-control pilot: each class's rows of smallest tag, both in one pass, then its
// share of r0 as draw_case_control takes it, merged in row order.
stream_pilot case_control_pilot(row_stream& stream, int wanted, std::uint64_t zero_seed, std::uint64_t one_seed)
{
  const std::vector<tagged_rows> classes = smallest_tags_by_class(
      stream, "pilot", {zero_seed, one_seed}, wanted, [](const row_unit& u, int i) { return u.rows->y[i] == 0.0 ? 0 : 1; });
  const tagged_rows& zeros = classes[0];
  const tagged_rows& ones = classes[1];
  stream_pilot pilot;
  pilot.n = zeros.rows;
  const std::int64_t r = std::min<std::int64_t>(wanted, pilot.n);
  const case_control_share share = case_control_shares(r, zeros.eligible, ones.eligible);
  const std::vector<bool> zero_taken = smallest_of(zeros.kept, zero_seed, share.from_zeros);
  const std::vector<bool> one_taken = smallest_of(ones.kept, one_seed, share.from_ones);

  const int p = stream.p();
  const bool offset = stream.has_offset();
  pilot.kept.data = the_Data(static_cast<int>(r), p);
  std::size_t a = 0, b = 0;
  for (int at = 0; at < static_cast<int>(r); ++at) {
    while (a < zero_taken.size() && !zero_taken[a]) ++a;
    while (b < one_taken.size() && !one_taken[b]) ++b;
    const bool from_zero = b == one_taken.size() || (a < zero_taken.size() && zeros.kept.rows[a] < ones.kept.rows[b]);
    const kept_rows& from = from_zero ? zeros.kept : ones.kept;
    const std::size_t j = from_zero ? a++ : b++;
    pilot.kept.rows.push_back(from.rows[j]);
    pilot.kept.data.y[at] = from.data.y[j];
    std::copy_n(from.data.X.entries.begin() + static_cast<std::ptrdiff_t>(j) * p, p,
                pilot.kept.data.X.entries.begin() + static_cast<std::ptrdiff_t>(at) * p);
    if (offset) pilot.kept.offset.push_back(from.offset[j]);
    pilot.weights.push_back(from_zero ? share.zero_weight : share.one_weight);
  }
  return pilot;
}

}  // namespace

OSMAC_stream::OSMAC_stream(row_stream& rows, int k, OSMAC_algorithm::criterion kind, seed_source seed, int threads,
                           glm_model model)
    : rows_(rows),
      p_(rows.p()),
      k_(k),
      kind_(kind),
      seed_(seed()),
      threads_(std::max(threads, 1)),
      model_(model)
{
}

std::vector<double> OSMAC_stream::Execute()
{
  const glm_family* family = model_.by_irls() ? model_.family : nullptr;
  splitmix64 seeds(seed_);
  const std::uint64_t pilot_seed = seeds.next();
  const std::uint64_t second_class_seed = seeds.next();
  const std::uint64_t draw_seed = seeds.next();
  // The pilot's size before its min with n, which the pilot's pass makes.
  const int wanted = OSMAC_algorithm::pilot_size(std::numeric_limits<int>::max(), p_, k_);

  std::vector<double> beta0;
  the_Matrix Minv;
  {
    stream_pilot pilot;
    if (family && family->kind == family_kind::binomial) {
      pilot = case_control_pilot(rows_, wanted, pilot_seed, second_class_seed);
    } else {
      tagged_rows tagged = smallest_tags(rows_, "pilot", pilot_seed, wanted);
      pilot.kept = std::move(tagged.kept);
      pilot.n = tagged.rows;
      if (family) pilot.weights.assign(pilot.kept.rows.size(), 1.0);
    }
    if (pilot.n == 0) {
      drawable_ = false;
      return no_estimate(p_);
    }
    the_Matrix M;
    if (family) {
      const glm_rows rows{&pilot.kept.data, pilot.kept.offset.empty() ? nullptr : pilot.kept.offset.data(),
                          pilot.weights.data()};
      beta0 = fit_irls(rows, *family, model_.control, threads_).beta;
      if (kind_ == OSMAC_algorithm::criterion::A) {
        M = information_at(rows, *family, beta0, threads_);
        double total = 0.0;
        for (double w : pilot.weights) total += w;
        for (double& entry : M.entries) entry = entry / total;
      }
    } else {
      // The pilot fit keeps its Gram matrix as it came: M is that over r0.
      std::vector<double> Xty;
      beta0 = fit_every_row(pilot.kept.data, unit_rows{}, XtX_, Xty, &M);
      for (double& entry : M.entries) entry = entry / static_cast<double>(pilot.kept.data.n);
    }
    if (kind_ == OSMAC_algorithm::criterion::A) Minv = gram_inverse(M);
  }

  const double* M_inverse = kind_ == OSMAC_algorithm::criterion::A ? Minv.entries.data() : nullptr;
  const row_scores score = [&](const row_unit& unit, std::vector<double>& into) {
    unit_scores(unit, beta0, M_inverse, family, into);
  };
  stream_draws draws = draw_from_stream(rows_, "scores' total", "draws", score, 0.9, k_, draw_seed);
  if (!draws.drawable) {
    drawable_ = false;
    return no_estimate(p_);
  }
  sample_.data = std::move(draws.kept.data);
  for (double pi : draws.probability) sample_.weights.push_back(1.0 / pi);
  if (!family) return fit_drawn_sample(sample_, true, XtX_, Xty_, fitted_gram_);
  offset_ = std::move(draws.kept.offset);
  fitted_rows_ = {&sample_.data, offset_.empty() ? nullptr : offset_.data(), sample_.weights.data()};
  glm_ = fit_irls(fitted_rows_, *family, model_.control, threads_);
  return glm_.beta;
}

coefficient_errors OSMAC_stream::standard_errors(const std::vector<double>& beta)
{
  if (!drawable_) return no_errors(p_);
  if (!model_.by_irls()) return drawn_sample_errors(sample_, true, beta, fitted_gram_);
  // The bread at the estimate itself, as the class takes it.
  irls_fit at_estimate = glm_;
  at_estimate.beta = beta;
  at_estimate.information = information_at(fitted_rows_, *model_.family, beta, threads_);
  return glm_sandwich_errors(fitted_rows_, *model_.family, at_estimate, threads_);
}

fit_status OSMAC_stream::status() const
{
  if (model_.by_irls() && drawable_) return status_of(glm_);
  return fit_status::fitted;
}

std::optional<glm_summary> OSMAC_stream::summary() const
{
  if (!model_.by_irls()) return std::nullopt;
  return summary_of(glm_, model_, sample_.data.n);
}

int OSMAC_stream::passes(const glm_family*) { return 3; }

std::int64_t OSMAC_stream::stream_bytes(int p, int k, std::int64_t n, int workers)
{
  const std::int64_t m = p + 1;
  const std::int64_t wanted = OSMAC_algorithm::pilot_size(std::numeric_limits<int>::max(), p, k);
  const std::int64_t matrices = 8 * bytes_of_doubles(m * m);
  // Both classes' rows while they are drawn, then the pilot, its weights and
  // offsets, IRLS's arrays on it and its tags.
  const std::int64_t pilot = 2 * smallest_tags_bytes(p, wanted, workers) + bytes_of_data_set(wanted, p) +
                             bytes_of_doubles(2 * wanted) + irls_bytes(wanted) + 24 * wanted;
  // The draws, their data set, weights and offsets, and IRLS's arrays on them.
  const std::int64_t sample = draw_from_stream_bytes(p, k, n) + bytes_of_data_set(k, p) + bytes_of_doubles(2 * k) +
                              irls_bytes(k);
  // Each worker's scores of a unit and its lanes.
  const std::int64_t scores = workers * (bytes_of_doubles(2 * rows_a_unit) + bytes_of_doubles(4 * m + 16));
  return std::max(pilot, sample) + matrices + scores;
}
