#pragma once

// How optimal subsampling (OSMAC_A, OSMAC_L) draws its rows and which likelihood fits
// them: k draws with replacement by pi, or each row kept on its own with probability
// min(1, k pi_i) (Poisson sampling); the fit weighted by the inverse probabilities, or
// (binomial) the unweighted fit with the offset log(pi(1, x~) / pi(0, x~)), pi(y, x~) the
// row's probability had its response been y (the log-odds correction).
enum class subsample_draw { replace, poisson };
enum class subsample_likelihood { weighted, logodds };

struct sampling_rule {
  subsample_draw draw = subsample_draw::replace;
  subsample_likelihood likelihood = subsample_likelihood::weighted;
};
