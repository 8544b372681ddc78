#include "numerics/separation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>


namespace {

// Reduced costs below -pricing_tolerance (relative to the duals' size) may enter; a row
// whose reduced cost exceeds it at the optimum is separated.
constexpr double pricing_tolerance = 1e-9;
// Entries of a step's column below this do not limit the step.
constexpr double pivot_tolerance = 1e-11;
// Rows priced a block, and steps between refactorizations of the basis.
constexpr std::size_t pricing_block = 2048;
constexpr int refactor_every = 64;
// Degenerate steps in a row after which the entering and leaving columns are chosen by
// Bland's rule, which cannot cycle.
constexpr int degenerate_run = 30;

// The rows of the program, s_i x~_i with each column scaled to a largest size of 1
// (which changes no sign of x~_i'b), made on the fly from the data.
class program_rows {
 public:
  program_rows(const the_Data& data, std::vector<std::int64_t> rows) : data_(data), rows_(std::move(rows))
  {
    const int m = data.p + 1;
    scale_.assign(m, 1.0);
    std::vector<double> largest(m, 0.0);
    for (std::int64_t row : rows_) {
      const double* x = predictors(row);
      for (int j = 0; j < data.p; ++j) largest[j + 1] = std::max(largest[j + 1], std::fabs(x[j]));
    }
    zero_.assign(m, false);
    for (int j = 1; j < m; ++j) {
      zero_[j] = largest[j] == 0.0;
      if (!zero_[j]) scale_[j] = 1.0 / largest[j];
    }
  }
  std::size_t size() const { return rows_.size(); }
  int columns() const { return data_.p + 1; }
  double scale(int j) const { return scale_[j]; }
  // Whether column j is 0 on every row (then no direction moves it).
  bool zero(int j) const { return zero_[j]; }
  std::int64_t row(std::size_t i) const { return rows_[i]; }
  // a_i, m values.
  void fill(std::size_t i, double* a) const
  {
    const double s = data_.y[rows_[i]] > 0.5 ? 1.0 : -1.0;
    const double* x = predictors(rows_[i]);
    a[0] = s;
    for (int j = 0; j < data_.p; ++j) a[j + 1] = s * (x[j] * scale_[j + 1]);
  }
  // pi'a_i.
  double dot(std::size_t i, const std::vector<double>& pi) const
  {
    const double s = data_.y[rows_[i]] > 0.5 ? 1.0 : -1.0;
    const double* x = predictors(rows_[i]);
    double total = pi[0];
    for (int j = 0; j < data_.p; ++j) total += pi[j + 1] * (x[j] * scale_[j + 1]);
    return s * total;
  }

 private:
  const double* predictors(std::int64_t row) const
  {
    return data_.X.entries.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(data_.X.ncol);
  }
  const the_Data& data_;
  std::vector<std::int64_t> rows_;
  std::vector<double> scale_;
  std::vector<bool> zero_;
};

// Phase 1 of the revised simplex method on sum_i v_i a_i + D t = r, r = -sum_i a_i,
// v, t >= 0, minimizing sum t: the m artificials t (D the signs of r) start as the
// basis, and one that leaves it never returns.
class phase_one {
 public:
  explicit phase_one(const program_rows& rows) : rows_(rows), m_(rows.columns()), n_(rows.size())
  {
    r_.assign(m_, 0.0);
    std::vector<double> a(m_);
    for (std::size_t i = 0; i < n_; ++i) {
      rows_.fill(i, a.data());
      for (int k = 0; k < m_; ++k) r_[k] -= a[k];
    }
    sign_.resize(m_);
    for (int k = 0; k < m_; ++k) sign_[k] = r_[k] < 0.0 ? -1.0 : 1.0;
    basis_.resize(m_);
    is_basic_.assign(n_, false);
    for (int k = 0; k < m_; ++k) basis_[k] = artificial(k);
    refactor();
  }

  // Solves; the rows' reduced costs -pi'a_i at the optimum, 0 for every row when the rows
  // overlap.
  std::vector<double> reduced_costs()
  {
    double size_of_r = 1.0;
    for (double value : r_) size_of_r += std::fabs(value);
    const std::int64_t limit = 50 * (static_cast<std::int64_t>(m_) + static_cast<std::int64_t>(n_)) + 1000;
    int degenerate = 0;
    std::size_t start = 0;
    std::vector<double> pi(m_), a(m_), u(m_);
    for (std::int64_t step = 0;; ++step) {
      if (step > limit) throw std::runtime_error("the separation test did not finish in " + std::to_string(limit) +
                                                 " steps of the simplex method");
      if (step % refactor_every == refactor_every - 1) refactor();
      if (objective() <= 1e-11 * size_of_r) return std::vector<double>(n_, 0.0);
      duals(pi);
      double pi_size = 1.0;
      for (double value : pi) pi_size += std::fabs(value);
      const double tolerance = pricing_tolerance * pi_size;
      const bool bland = degenerate >= degenerate_run;
      const std::int64_t entering = price(pi, tolerance, bland, start);
      if (entering < 0) {
        std::vector<double> costs(n_);
        for (std::size_t i = 0; i < n_; ++i) costs[i] = is_basic_[i] ? 0.0 : -rows_.dot(i, pi);
        for (double& cost : costs)
          if (cost <= tolerance) cost = 0.0;
        duals_ = pi;
        return costs;
      }
      rows_.fill(static_cast<std::size_t>(entering), a.data());
      for (int k = 0; k < m_; ++k) {
        double total = 0.0;
        for (int j = 0; j < m_; ++j) total += inverse_[k * m_ + j] * a[j];
        u[k] = total;
      }
      const int leaving = ratio_test(u, bland);
      if (leaving < 0) throw std::runtime_error("the separation test met an unbounded step");
      const double theta = x_[leaving] / u[leaving];
      degenerate = theta > 0.0 ? 0 : degenerate + 1;
      pivot(leaving, u, theta);
      if (basis_[leaving] < static_cast<std::int64_t>(n_)) is_basic_[basis_[leaving]] = false;
      basis_[leaving] = entering;
      is_basic_[entering] = true;
    }
  }

 private:
  std::int64_t artificial(int k) const { return static_cast<std::int64_t>(n_) + k; }
  bool is_artificial(std::int64_t variable) const { return variable >= static_cast<std::int64_t>(n_); }

  double objective() const
  {
    double total = 0.0;
    for (int k = 0; k < m_; ++k)
      if (is_artificial(basis_[k])) total += x_[k];
    return total;
  }
  // pi' = c_B' B^-1.
  void duals(std::vector<double>& pi) const
  {
    std::fill(pi.begin(), pi.end(), 0.0);
    for (int k = 0; k < m_; ++k)
      if (is_artificial(basis_[k]))
        for (int j = 0; j < m_; ++j) pi[j] += inverse_[k * m_ + j];
  }
  // The entering row: under Dantzig's rule the most negative reduced cost of the first
  // block, from `start` on, that has one; under Bland's the first row that has one.
  std::int64_t price(const std::vector<double>& pi, double tolerance, bool bland, std::size_t& start) const
  {
    if (bland) {
      for (std::size_t i = 0; i < n_; ++i)
        if (!is_basic_[i] && -rows_.dot(i, pi) < -tolerance) return static_cast<std::int64_t>(i);
      return -1;
    }
    for (std::size_t scanned = 0; scanned < n_; scanned += pricing_block) {
      std::int64_t best = -1;
      double best_cost = -tolerance;
      for (std::size_t b = 0; b < pricing_block && scanned + b < n_; ++b) {
        const std::size_t i = (start + scanned + b) % n_;
        if (is_basic_[i]) continue;
        const double cost = -rows_.dot(i, pi);
        if (cost < best_cost) {
          best_cost = cost;
          best = static_cast<std::int64_t>(i);
        }
      }
      if (best >= 0) {
        start = (start + scanned + pricing_block) % n_;
        return best;
      }
    }
    return -1;
  }
  // The leaving position: the smallest ratio x_k / u_k over u_k > 0; among ties the
  // largest u_k (or under Bland's rule the smallest variable).
  int ratio_test(const std::vector<double>& u, bool bland) const
  {
    int leaving = -1;
    double best = 0.0;
    for (int k = 0; k < m_; ++k) {
      if (!(u[k] > pivot_tolerance)) continue;
      const double ratio = std::max(x_[k], 0.0) / u[k];
      if (leaving < 0 || ratio < best - 1e-12 * (1.0 + best)) {
        leaving = k;
        best = ratio;
      } else if (ratio <= best + 1e-12 * (1.0 + best)) {
        const bool better = bland ? basis_[k] < basis_[leaving] : u[k] > u[leaving];
        if (better) {
          leaving = k;
          best = std::min(best, ratio);
        }
      }
    }
    return leaving;
  }
  void pivot(int leaving, const std::vector<double>& u, double theta)
  {
    for (int k = 0; k < m_; ++k) x_[k] = std::max(0.0, x_[k] - theta * u[k]);
    x_[leaving] = theta;
    double* pivot_row = &inverse_[leaving * m_];
    const double p = u[leaving];
    for (int j = 0; j < m_; ++j) pivot_row[j] /= p;
    for (int k = 0; k < m_; ++k) {
      if (k == leaving || u[k] == 0.0) continue;
      double* row = &inverse_[k * m_];
      for (int j = 0; j < m_; ++j) row[j] -= u[k] * pivot_row[j];
    }
  }
  // B^-1 from the basis by Gauss-Jordan elimination with partial pivoting, and x_B.
  void refactor()
  {
    std::vector<double> B(static_cast<std::size_t>(m_) * m_, 0.0), a(m_);
    for (int k = 0; k < m_; ++k) {
      if (is_artificial(basis_[k])) {
        const int e = static_cast<int>(basis_[k] - static_cast<std::int64_t>(n_));
        B[e * m_ + k] = sign_[e];
      } else {
        rows_.fill(static_cast<std::size_t>(basis_[k]), a.data());
        for (int j = 0; j < m_; ++j) B[j * m_ + k] = a[j];
      }
    }
    std::vector<double> inverse(static_cast<std::size_t>(m_) * m_, 0.0);
    for (int k = 0; k < m_; ++k) inverse[k * m_ + k] = 1.0;
    for (int c = 0; c < m_; ++c) {
      int best = c;
      for (int r = c + 1; r < m_; ++r)
        if (std::fabs(B[r * m_ + c]) > std::fabs(B[best * m_ + c])) best = r;
      if (B[best * m_ + c] == 0.0) return;  // numerically singular: keep the updated inverse
      if (best != c)
        for (int j = 0; j < m_; ++j) {
          std::swap(B[c * m_ + j], B[best * m_ + j]);
          std::swap(inverse[c * m_ + j], inverse[best * m_ + j]);
        }
      const double p = B[c * m_ + c];
      for (int j = 0; j < m_; ++j) {
        B[c * m_ + j] /= p;
        inverse[c * m_ + j] /= p;
      }
      for (int r = 0; r < m_; ++r) {
        if (r == c) continue;
        const double f = B[r * m_ + c];
        if (f == 0.0) continue;
        for (int j = 0; j < m_; ++j) {
          B[r * m_ + j] -= f * B[c * m_ + j];
          inverse[r * m_ + j] -= f * inverse[c * m_ + j];
        }
      }
    }
    inverse_ = std::move(inverse);
    x_.assign(m_, 0.0);
    for (int k = 0; k < m_; ++k) {
      double total = 0.0;
      for (int j = 0; j < m_; ++j) total += inverse_[k * m_ + j] * r_[j];
      x_[k] = std::max(0.0, total);
    }
  }

  const program_rows& rows_;
  int m_;
 public:
  std::vector<double> duals_;  // pi at the optimum of a program whose rows are separated

 private:
  std::size_t n_;
  std::vector<double> r_, sign_;
  std::vector<std::int64_t> basis_;  // a row's v (0 .. n-1) or an artificial (n + k), by position
  std::vector<bool> is_basic_;       // of the rows
  std::vector<double> inverse_;      // B^-1, m x m row-major
  std::vector<double> x_;            // the basic variables' values
};

}  // namespace

separation find_separation(const the_Data& data, const std::vector<std::int64_t>* rows)
{
  const int m = data.p + 1;
  std::vector<std::int64_t> left;
  if (rows) {
    left = *rows;
  } else {
    left.resize(static_cast<std::size_t>(data.n));
    for (int i = 0; i < data.n; ++i) left[i] = i;
  }
  separation result;
  const std::size_t tested = left.size();
  result.separated_rows.assign(tested, false);
  result.direction.assign(m, 0.0);
  std::vector<std::size_t> position(tested);  // of each row left among the rows tested
  for (std::size_t i = 0; i < tested; ++i) position[i] = i;
  while (!left.empty()) {
    const program_rows program(data, left);
    ++result.rounds;
    phase_one solver(program);
    const std::vector<double> costs = solver.reduced_costs();
    std::vector<std::int64_t> next;
    std::vector<std::size_t> next_position;
    bool any = false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (costs[i] > 0.0) {
        any = true;
        result.separated_rows[position[i]] = true;
      } else {
        next.push_back(left[i]);
        next_position.push_back(position[i]);
      }
    }
    if (!any) break;
    // The direction b = -pi in the data's units: pi'a_i = s_i x~_i' (scale * pi).
    double largest = 0.0;
    for (int j = 0; j < m; ++j)
      if (!program.zero(j)) largest = std::max(largest, std::fabs(solver.duals_[j]));
    for (int j = 0; j < m; ++j)
      if (result.direction[j] == 0.0 && !program.zero(j) && std::fabs(solver.duals_[j]) > 1e-9 * largest)
        result.direction[j] = -solver.duals_[j] * program.scale(j);
    result.separated = true;
    left = std::move(next);
    position = std::move(next_position);
  }
  result.left = static_cast<std::int64_t>(left.size());
  return result;
}

std::string infinite_side(double direction)
{
  if (direction > 0.0) return "+Inf";
  if (direction < 0.0) return "-Inf";
  return "Inf";
}
