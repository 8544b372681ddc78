/*
 * Gathers the models into one vector and looks them up by kind or by name with a linear scan in
 * table order.
 */
#include "models/model_table.h"

#include <vector>

#include "numerics/check.h"

namespace {

// Every model, least squares first, each defined in its own file.
const std::vector<model_row>& table()
{
  // The vector holds copies of the rows, so an entry's address differs from that of
  // least_squares_model() and its like; compare models by kind, not by pointer.
  static const std::vector<model_row> models{least_squares_model(), logistic_model(), poisson_model(),
                                                multinomial_model(),
                                               quantile_model()};
  return models;
}

}  // namespace

std::span<const model_row> model_table() { return table(); }

const model_row& model_of(model_kind kind)
{
  for (const model_row& family : table())
    if (family.kind == kind) return family;
  // Reached when the kind has no row in the table, unlike find_model, where an unknown name is an
  // ordinary result.
  STUDY_CHECK(false);
  return table()[0];
}

const model_row* find_model(std::string_view name)
{
  for (const model_row& family : table())
    if (name == family.name) return &family;
  return nullptr;
}

std::string model_list()
{
  std::string list;
  for (const model_row& family : table()) list += (list.empty() ? "" : ", ") + std::string(family.name);
  return list;
}
