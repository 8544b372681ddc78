/*
 * Merges draws listed in row order into one entry a row: rows 3, 3, 7 become 3 with multiplicity 2
 * and 7 with 1.
 */
#include "estimators/drawn_rows.h"

#include "numerics/check.h"

drawn_rows drawn_rows_of(const std::vector<std::int64_t>& rows, const std::vector<double>& probability,
                         const std::vector<double>& weight)
{
  STUDY_CHECK(probability.size() == rows.size() && weight.size() == rows.size());
  drawn_rows drawn;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (!drawn.rows.empty() && drawn.rows.back() == rows[j]) {
      // The first draw's probability and weight stand for its repeats.
      ++drawn.multiplicity.back();
      continue;
    }
    STUDY_CHECK(drawn.rows.empty() || drawn.rows.back() < rows[j]);
    drawn.rows.push_back(rows[j]);
    drawn.multiplicity.push_back(1);
    drawn.probability.push_back(probability[j]);
    drawn.weight.push_back(weight[j]);
  }
  return drawn;
}
