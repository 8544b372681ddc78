/*
 * Computes normal and Student t quantiles and the tail areas behind t and F tests. The t and F
 * functions rest on incomplete_beta, which scales the continued fraction of beta_fraction;
 * student_t_quantile inverts student_t_cdf by search and hands infinite degrees of freedom to
 * normal_quantile.
 */
#include "numerics/distributions.h"

#include <cmath>
#include <limits>

#include "numerics/check.h"

double normal_quantile(double p)
{
  STUDY_CHECK(p > 0.0 && p < 1.0);
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  constexpr double low = 0.02425;
  double x;
  // The tails use c and d in q, the middle uses a and b. By symmetry p = 0.99 gets the same q as p
  // = 0.01, about 3.035, and the opposite sign.
  if (p < low) {
    const double q = std::sqrt(-2.0 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  } else if (p <= 1.0 - low) {
    const double q = p - 0.5;
    const double r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  } else {
    const double q = std::sqrt(-2.0 * std::log(1.0 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  // e is the error of the first guess in probability. Dividing it by the normal density at x gives
  // the Newton step u, and the denominator below adds Halley's curvature correction.
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2.0 * M_PI) * std::exp(x * x / 2.0);
  return x - u / (1.0 + x * u / 2.0);
}

namespace {

// The continued fraction of the regularised incomplete beta function (modified Lentz).
double beta_fraction(double a, double b, double x)
{
  constexpr double tiny = 1e-300;
  const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0, d = 1.0 - qab * x / qap;
  // A zero here would be divided by next, so a tiny value stands in for it; the same guard follows
  // each update of c and d.
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const int m2 = 2 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-16) break;
  }
  return h;
}

// I_x(a, b), the regularised incomplete beta function, for 0 <= x <= 1.
double incomplete_beta(double a, double b, double x)
{
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  // The fraction converges quickly only for x below about the mean of the distribution. Above it,
  // I_x(a, b) = 1 - I_{1-x}(b, a) moves the work to the other side.
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
  return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

}  // namespace

double student_t_cdf(double t, double nu)
{
  if (std::isinf(nu)) return 0.5 * std::erfc(-t / std::sqrt(2.0));
  const double tail = 0.5 * incomplete_beta(nu / 2.0, 0.5, nu / (nu + t * t));
  return t >= 0.0 ? 1.0 - tail : tail;
}

double student_t_quantile(double p, double nu)
{
  STUDY_CHECK(p > 0.0 && p < 1.0 && nu > 0.0);
  if (std::isinf(nu)) return normal_quantile(p);
  // Symmetry about 0 leaves only p >= 0.5 to search, so 0 is a valid lower end: p = 0.025 becomes
  // minus the quantile of 0.975.
  if (p < 0.5) return -student_t_quantile(1.0 - p, nu);
  double low = 0.0, high = 1.0;
  while (student_t_cdf(high, nu) < p) high *= 2.0;
  // With nu = 1 and p = 0.975, high doubles to 16 and the halving closes in on 12.706. At p = 0.5
  // the root is 0 and the relative width never shrinks, so the step limit ends the loop.
  for (int step = 0; step < 200 && high - low > 1e-15 * high; ++step) {
    const double mid = 0.5 * (low + high);
    (student_t_cdf(mid, nu) < p ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

double f_upper_tail(double f, double d1, double d2)
{
  STUDY_CHECK(d1 > 0.0 && d2 > 0.0);
  // Written as a negation so that a NaN f lands here too and, like a negative one, returns NaN.
  if (!(f > 0.0)) return f == 0.0 ? 1.0 : std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(f)) return 0.0;
  return incomplete_beta(d2 / 2.0, d1 / 2.0, d2 / (d2 + d1 * f));
}
