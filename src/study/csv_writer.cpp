#include "study/csv_writer.h"

#include <limits>

#include "io/number_text.h"

csv_writer::csv_writer(const std::string& path, int p, const noise_description& noise) : file_(path)
{
  std::string header = "rows,train,k,rep,method,sq_error";
  for (int j = 0; j <= p; ++j) header += ",err_" + std::to_string(j);
  for (int j = 0; j <= p; ++j) header += ",se_" + std::to_string(j);
  write(header + ",df,rows_used,noise,noise_sd,seed" + (noise.family ? ",family" : "") + ",time_s\r\n");
  noise_fields_ = std::string(",") + noise_name(noise.mode) + ",";
  append_number(noise_fields_, noise.sd);
  noise_fields_ += "," + (noise.seed ? std::to_string(*noise.seed) : std::string());
  if (noise.family) noise_fields_ += std::string(",") + noise.family->name;
}

void csv_writer::write_cell(const cell_sizes& cell, const std::vector<std::string>& methods,
                            const std::vector<replication_outcome>& outcomes, const std::vector<double>& reference)
{
  std::string text;
  const std::string sizes =
      std::to_string(cell.rows) + "," + std::to_string(cell.train) + "," + std::to_string(cell.k) + ",";
  for (std::size_t r = 0; r < outcomes.size(); ++r)
    for (std::size_t m = 0; m < methods.size(); ++m) {
      if (!outcomes[r].fits[m]) continue;
      const fit_outcome& fit = *outcomes[r].fits[m];
      text += sizes;
      text += std::to_string(r + 1);
      text += ',';
      text += csv_field(methods[m]);
      text += ',';
      append_number(text, fit.sq_error);
      for (std::size_t j = 0; j < reference.size(); ++j) {
        text += ',';
        append_number(text, fit.estimate[j] - reference[j]);
      }
      for (std::size_t j = 0; j < reference.size(); ++j) {
        text += ',';
        append_number(text, j < fit.errors.se.size() ? fit.errors.se[j] : std::numeric_limits<double>::quiet_NaN());
      }
      text += ',';
      append_number(text, fit.errors.degrees_of_freedom);
      text += ',';
      text += std::to_string(fit.rows_used);
      text += noise_fields_;
      text += ',';
      append_number(text, fit.seconds);
      text += "\r\n";
    }
  write(text);
}

void csv_writer::write(const std::string& text)
{
  file_.write(text);
  file_.flush();
}
