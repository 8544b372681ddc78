/*
 * Formats replication results as CSV text and hands it to a byte_sink. The csv_writer constructor
 * writes the header and prepares the fields that are the same in every row; write_cell then
 * appends one line per fit that was run. The order of the fields in write_cell has to match the
 * names from csv_columns, so a change to one needs the same change in the other. Training sets are
 * written separately, in batches, through a sink of their own.
 */
#include "study/csv_writer.h"

#include <algorithm>
#include <limits>

#include "io/number_text.h"

std::vector<std::string> csv_columns(int p, bool by_irls, const std::vector<std::string>& class_labels)
{
  std::vector<std::string> columns{"rows", "train", "k", "rep", "method", "sq_error"};
  // A coefficient's name in the columns: its number, after its class's label in a model of several.
  std::vector<std::string> coefficients;
  // Without labels the loop runs once, for c = 0, and gives plain numbers. With labels it starts
  // past the baseline: a, b, c and p = 1 give b:0, b:1, c:0, c:1.
  for (std::size_t c = class_labels.empty() ? 0 : 1; c < std::max<std::size_t>(class_labels.size(), 1); ++c)
    for (int j = 0; j <= p; ++j) coefficients.push_back((class_labels.empty() ? "" : class_labels[c] + ":") + std::to_string(j));
  // All estimates come first, then all errors, then all standard errors, as in the three loops of
  // write_cell.
  for (const char* what : {"est_", "err_", "se_"})
    for (const std::string& coefficient : coefficients) columns.push_back(what + coefficient);
  for (const char* column : {"df", "rows_used", "noise", "noise_sd", "seed"}) columns.push_back(column);
  if (by_irls) columns.push_back("family");
  columns.push_back("fit_seed");
  columns.push_back("time_s");
  return columns;
}

std::vector<cell_row> cell_rows(const std::vector<replication_outcome>& outcomes, std::size_t methods)
{
  std::vector<cell_row> rows;
  for (std::size_t r = 0; r < outcomes.size(); ++r)
    for (std::size_t m = 0; m < methods; ++m)
      if (outcomes[r].fits[m]) rows.push_back({r, m, &*outcomes[r].fits[m]});
  return rows;
}

double row_se(const fit_outcome& fit, std::size_t j)
{
  return j < fit.errors.se.size() ? fit.errors.se[j] : std::numeric_limits<double>::quiet_NaN();
}

csv_writer::csv_writer(const std::string& path, int p, const noise_description& noise,
                       const std::vector<std::string>& class_labels)
    : file_(path)
{
  // The same flag decides the family column in the header and the family field in the rows, which
  // keeps them aligned. noise.family must not be null.
  const bool from_model = fitted_by_irls(*noise.family) || fitted_by_classes(*noise.family);
  std::string header;
  for (const std::string& column : csv_columns(p, from_model, class_labels))
    header += (header.empty() ? "" : ",") + column;
  write(header + "\r\n");
  // Starts with its own comma, so write_cell appends it without a separator. Without a seed the
  // field is empty but its comma remains.
  noise_fields_ = std::string(",") + noise_name(noise.mode) + ",";
  append_number(noise_fields_, noise.sd);
  noise_fields_ += "," + (noise.seed ? std::to_string(*noise.seed) : std::string());
  if (from_model) noise_fields_ += std::string(",") + noise.family->name;
}

void csv_writer::write_cell(const cell_sizes& cell, const std::vector<std::string>& methods,
                            const std::vector<replication_outcome>& outcomes, const std::vector<double>& reference)
{
  std::string text;
  const std::string sizes =
      std::to_string(cell.rows) + "," + std::to_string(cell.train) + "," + std::to_string(cell.k) + ",";
  for (const cell_row& row : cell_rows(outcomes, methods.size())) {
    const fit_outcome& fit = *row.fit;
    text += sizes;
    text += std::to_string(row.replication + 1);
    text += ',';
    text += csv_field(methods[row.method]);
    text += ',';
    append_number(text, fit.sq_error);
    // The length of reference sets how many coefficient fields a row gets. It must equal the
    // header's number of coefficients, and each estimate must have at least that many values.
    for (std::size_t j = 0; j < reference.size(); ++j) {
      text += ',';
      append_number(text, fit.estimate[j]);
    }
    for (std::size_t j = 0; j < reference.size(); ++j) {
      text += ',';
      append_number(text, fit.estimate[j] - reference[j]);
    }
    for (std::size_t j = 0; j < reference.size(); ++j) {
      text += ',';
      append_number(text, row_se(fit, j));
    }
    text += ',';
    append_number(text, fit.errors.degrees_of_freedom);
    text += ',';
    text += std::to_string(fit.rows_used);
    text += noise_fields_;
    text += ',';
    // A fit without a seed leaves the field empty; the commas around it keep time_s in its column.
    if (fit.fit_seed) text += std::to_string(*fit.fit_seed);
    text += ',';
    append_number(text, fit.seconds);
    text += "\r\n";
  }
  // The whole cell goes out in one write, after its last row is formatted, so no flush happens
  // halfway through a cell.
  write(text);
}

void csv_writer::write(const std::string& text)
{
  file_.write(text);
  file_.flush();
}

std::string training_rows_path(const std::string& folder, int rows, int replication)
{
  // Replication 0 of 500 rows becomes rows500-rep1.csv, matching the rep column, which also counts
  // from 1.
  return folder + "/rows" + std::to_string(rows) + "-rep" + std::to_string(replication + 1) + ".csv";
}

void write_training_rows(const std::string& path, const the_Data& data, const std::vector<std::string>& names)
{
  byte_sink file(path);
  std::string text = "y";
  for (int j = 0; j < data.p; ++j)
    text += "," + (j < static_cast<int>(names.size()) ? csv_field(names[j]) : "x" + std::to_string(j + 1));
  text += "\n";
  for (int i = 0; i < data.n; ++i) {
    append_number(text, data.y[i]);
    const double* row = data.X.entries.data() + static_cast<std::size_t>(i) * data.p;
    for (int j = 0; j < data.p; ++j) {
      text += ',';
      append_number(text, row[j]);
    }
    text += '\n';
    // Hands the text over once it reaches 1 MiB, so memory stays bounded for large data. The check
    // comes after a complete row.
    if (text.size() >= (1u << 20)) {
      file.write(text);
      text.clear();
    }
  }
  // Writes what is left since the last batch, which is the header alone when there are no rows. It
  // must come before finish, which puts the file in place.
  file.write(text);
  file.finish();
}
