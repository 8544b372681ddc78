#include "numerics/data.h"

#include <algorithm>

namespace {

// Sizes `matrix` to r x c zeros. Element indices are formed in 32 bits: a matrix of
// more elements is refused before anything is allocated (the data-set checks refuse
// such a user's data first).
template <class Matrix>
void init_matrix(Matrix& matrix, int r, int c)
{
  STUDY_CHECK(r >= 0 && c >= 0 && static_cast<std::int64_t>(r) * c <= max_matrix_elements);
  matrix.nrow = r;
  matrix.ncol = c;
  matrix.entries.assign(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), 0.0);
}

}  // namespace

void the_Matrix::init(int r, int c)
{
  init_matrix(*this, r, c);
  shift.clear();
}

void design_matrix::init(int r, int c) { init_matrix(*this, r, c); }

the_Data::the_Data(int n_rows, int p_columns, int capacity) : n(n_rows), p(p_columns)
{
  const auto room = static_cast<std::size_t>(std::max(capacity, n_rows));
  y.reserve(room);
  X.entries.reserve(room * static_cast<std::size_t>(std::max(p_columns, 0)));
  y.assign(static_cast<std::size_t>(n_rows), 0.0);
  X.init(n_rows, p_columns);
}

the_Data::the_Data(int p_columns, matrix_entries x_entries, std::vector<double> responses)
    : y(std::move(responses)), n(static_cast<std::int32_t>(y.size())), p(p_columns)
{
  STUDY_CHECK(p_columns >= 0 && x_entries.size() == y.size() * static_cast<std::size_t>(p_columns));
  X.nrow = n;
  X.ncol = p;
  X.entries = std::move(x_entries);
}
