#pragma once

// Quantiles for confidence intervals.

// The standard normal quantile: the x with Phi(x) = p, for 0 < p < 1 (a rational first
// guess refined by one Halley step on erfc, to within a few units in the last place).
double normal_quantile(double p);

// The quantile of Student's t distribution with `degrees_of_freedom` > 0 (the normal
// quantile when it is infinite), for 0 < p < 1: found by bisection on the distribution
// function, written through the regularised incomplete beta function.
double student_t_quantile(double p, double degrees_of_freedom);

// The distribution function of Student's t at t.
double student_t_cdf(double t, double degrees_of_freedom);

// The upper tail of the F distribution with d1 and d2 degrees of freedom at f >= 0,
// the p-value of an F test: I_{d2/(d2 + d1 f)}(d2/2, d1/2).
double f_upper_tail(double f, double d1, double d2);
