#pragma once

// The sizes of the study. Tests run smaller studies through the same code by
// passing other values.
struct study_sizes {
  int rows = 382168;          // rows of the data file
  int predictors = 8;         // predictor columns of the data file
  int training_rows = 191084; // rows of each replication's training half
  int subsample = 23885;      // subsample size k of every subsampling method
  int replications = 1000;    // replications of the study
};

inline constexpr study_sizes study_defaults{};
inline constexpr const char* default_data_path = "./data/data.txt";
