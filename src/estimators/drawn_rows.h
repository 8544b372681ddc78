#pragma once

#include <cstdint>
#include <vector>

// The rows of the data a fit drew, in row order, each once: a row drawn twice is one
// entry of multiplicity 2.
struct drawn_rows {
  std::vector<std::int64_t> rows;       // the data set's number of each, from 0, increasing
  std::vector<int> multiplicity;        // the times each was drawn
  std::vector<double> probability;      // its probability in one draw, or of inclusion for draws without replacement
  std::vector<double> weight;           // what the fit weights each of its draws by (1 for an unweighted fit)
};

// The drawn rows of draws listed in row order, repeats next to each other, each with
// its probability and weight.
drawn_rows drawn_rows_of(const std::vector<std::int64_t>& rows, const std::vector<double>& probability,
                         const std::vector<double>& weight);
