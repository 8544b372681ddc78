#pragma once

#include <filesystem>
#include <iostream>
#include <vector>

#include "study/study.h"

namespace bench {

// The full data set and its reference coefficients: the default data file when there
// is one, otherwise the same kind of data generated in memory; responses regenerated
// as the study does.
struct study_data {
  the_Data full;
  std::vector<double> reference;
};

inline const study_data& default_study_data()
{
  static const study_data loaded = [] {
    the_Data data(study_defaults.rows, study_defaults.predictors);
    if (std::filesystem::exists(default_data_path)) {
      data.readFile(default_data_path);
    } else {
      std::cerr << "bench: " << default_data_path << " not found; using a generated t design\n";
      data.t_generate(1);
      data.normal_generate_y(std::vector<double>(study_defaults.predictors + 1, 1.0), 2);
    }
    std::vector<double> reference = reference_fit(data);
    regenerate_responses(data, reference, 3);
    return study_data{std::move(data), std::move(reference)};
  }();
  return loaded;
}

inline const the_Data& full_data() { return default_study_data().full; }

// The first replication's training set, drawn as the driver draws it.
inline const the_Data& training_data()
{
  static const the_Data training = draw_training_set(full_data(), study_defaults.training_rows);
  return training;
}

}  // namespace bench
