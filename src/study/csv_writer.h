#pragma once

#include <string>
#include <vector>

#include "io/byte_source.h"
#include "io/csv_field.h"
#include "study/summary.h"

// The per-replication results of a sweep as RFC 4180 CSV (CRLF line ends, fields
// quoted where they need it): one row per cell, replication and method,
//   rows,train,k,rep,method,sq_error,est_0,...,est_p,err_0,...,err_p,se_0,...,se_p,df,rows_used,noise,noise_sd,
//   seed,fit_seed,time_s
// with the estimates (est_0 the intercept), the signed coefficient errors (estimate -
// reference), the
// reported standard errors (nan where there is none), the degrees of freedom of the
// intervals' t quantile (inf: the normal quantile), the rows (sketch rows, group
// means) the fit used, where the responses came from (noise once, each or none, the
// noise's standard deviation, the study's seed or nothing for the clock), rep counted
// from 1 and every number in the shortest text that reads back to the same double.
// Under a family fitted by IRLS a column `family` (binomial, poisson) follows seed,
// and noise_sd is nan. fit_seed is the seed with which subsample_fit makes the same
// fit on the replication's training rows; empty for a method run on the shared stream.
// time_s stays last: every column before it is the same in every run with a seed. A
// cell's rows are formatted once the cell is complete and written and
// flushed at once, so an interrupted sweep that finishes the file keeps every
// completed cell.
// The columns of those rows for p predictors, in order; `family` only under IRLS or a
// model of several classes. Of such a model (`class_labels` every class's, the
// baseline's first) est_, err_ and se_ name each class's block past the baseline's,
// est_1:0 ... est_1:p, est_2:0 ...
std::vector<std::string> csv_columns(int p, bool by_irls, const std::vector<std::string>& class_labels = {});

// One row of a complete cell: replication `replication` (from 0) of method `method`
// (its index in the cell's list), in the order the CSV writes them: replication after
// replication, each in list order, a method not run in a replication left out.
struct cell_row {
  std::size_t replication;
  std::size_t method;
  const fit_outcome* fit;
};
std::vector<cell_row> cell_rows(const std::vector<replication_outcome>& outcomes, std::size_t methods);

// Coefficient j's reported standard error in a row: NaN where there is none.
double row_se(const fit_outcome& fit, std::size_t j);

class csv_writer {
 public:
  // Writes the header for p predictors into a partial file beside `path` (byte_sink),
  // which only finish puts in place: a writer destroyed unfinished leaves an earlier
  // file as it was. Throws data_file_error naming the file when it cannot be written.
  csv_writer(const std::string& path, int p, const noise_description& noise = {},
             const std::vector<std::string>& class_labels = {});

  // The rows of one complete cell: outcomes[r] is replication r + 1.
  void write_cell(const cell_sizes& cell, const std::vector<std::string>& methods,
                  const std::vector<replication_outcome>& outcomes, const std::vector<double>& reference);
  // The file, with the cells written so far, put at its path.
  void finish() { file_.finish(); }

 private:
  void write(const std::string& text);

  byte_sink file_;
  std::string noise_fields_;  // ",noise,noise_sd,seed" of every row, and ",family" under IRLS
};

// The file of replication `replication` (from 0) of a data set of `rows` rows in the
// folder of --keep-training: folder/rows<rows>-rep<replication + 1>.csv.
std::string training_rows_path(const std::string& folder, int rows, int replication);

// A training set as a CSV that subsample_fit reads: a header of the response's column
// `y` and the predictors' names (x1, x2, ... when `names` is empty), then a row each,
// every number in the shortest text that reads back to the same double. Throws
// data_file_error naming the file when it cannot be written.
void write_training_rows(const std::string& path, const the_Data& data, const std::vector<std::string>& names);
