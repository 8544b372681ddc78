#include "fit/fit_program.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "fit/pass_progress.h"
#include "fit/shared_settings.h"
#include "io/byte_source.h"

namespace {

// The lines above the fits: the rows left out, the response, the predictors and the
// rows, and the family and offset where there are any.
void print_data_heading(std::ostream& out, const fit_options& o, std::int64_t dropped, const std::string& response,
                        int p, std::int64_t rows, const std::string& offset_name)
{
  if (dropped > 0) out << dropped << (dropped == 1 ? " row" : " rows") << " with a missing value left out\n\n";
  out << "response " << response << ", " << p << (p == 1 ? " predictor, " : " predictors, ") << rows << " rows\n";
  if (o.family != model_kind::gaussian || !offset_name.empty()) {
    const model_row& family = model_of(o.family);
    out << "family " << family.name << ", link " << family.link_name;
    if (!offset_name.empty()) out << ", offset " << offset_name;
    out << "\n";
  }
  out << "\n";
}

// The outputs written after the fits: the CSV of the coefficients and the drawn rows,
// the notes on the rows going to err.
void write_outputs(const fit_options& o, const std::vector<method_fit>& fits, const std::vector<std::string>& names,
                   std::int64_t dropped, std::ostream& err,
                   const std::function<std::string(std::string_view)>& setting_name)
{
  if (!o.csv_path.empty()) write_fits_csv(o.csv_path, fits, names, o.level);
  if (o.save_rows_path.empty()) return;
  write_drawn_rows_csv(o.save_rows_path, fits);
  for (const std::string& note : drawn_rows_notes(fits, dropped))
    err << "subsample_fit: " << worded(note, setting_name) << "\n";
}

bool reads_standard_input(const data_source& data)
{
  return data.path == "-" || std::find(data.further_paths.begin(), data.further_paths.end(), "-") != data.further_paths.end();
}

// Whether the data is the study's own file read as data_analysis reads it.
bool study_file(const data_source& data)
{
  return data.path == default_data_path && data.further_paths.empty() && !data.predictors && !data.chooses_columns() &&
         !std::filesystem::is_directory(data.path);
}

}  // namespace

int run_fit_in_passes(const fit_options& o, const text_source& source, const read_plan& plan,
                      const std::string& reason, std::ostream& out, std::ostream& err,
                      const std::function<std::string(std::string_view)>& setting_name, nanosecond_clock seed_clock,
                      const stream_maker& make_rows)
{
  const std::string program = "subsample_fit: ";
  if (const std::string problem = passes_problem(o, source, plan, reason); !problem.empty()) {
    err << program << worded(problem, setting_name) << "\n";
    return 2;
  }
  for (const std::string& notice : plan_notices(plan, plan.parts.at(0).name)) err << program << notice << "\n";
  if (!o.stream) err << program << worded(literal(plan.parts.at(0).name) + " is read in passes: " + reason, setting_name) << "\n";
  text_fits fitted;
  try {
    fitted = fit_in_passes(o, source, plan, err, seed_clock, monotonic_clock_ns, make_rows);
  } catch (const fit_settings_error& error) {
    err << program << worded(error.what(), setting_name) << "\n";
    return 2;
  } catch (const std::invalid_argument& refused) {
    // A k the data do not allow a method, found by its fit (a rare-event method's k at or below the ones).
    err << program << refused.what() << "\n";
    return 2;
  }
  const int p = static_cast<int>(fitted.predictor_names.size());
  print_data_heading(out, o, fitted.dropped, fitted.response_name, p, fitted.rows, fitted.offset_name);
  const std::vector<std::string> names = coefficient_names(fitted.predictor_names);
  print_fits(out, fitted.fits, names, o, setting_name);
  write_outputs(o, fitted.fits, names, fitted.dropped, err, setting_name);
  return 0;
}

int run_fit(const fit_options& o, std::ostream& out, std::ostream& err,
            const std::function<std::string(std::string_view)>& setting_name, nanosecond_clock seed_clock)
{
  const std::string program = "subsample_fit: ";
  try {
    // The outputs' paths are tried before any work: a path that cannot be written stops
    // the program before the data is read, and an earlier file stays as it is.
    if (!o.csv_path.empty()) check_writable(o.csv_path);
    if (!o.save_rows_path.empty()) check_writable(o.save_rows_path);
    if (o.stream && o.data.predictors) {
      err << program
          << worded("{stream}: a free-format file of numbers ({predictors}) is read into memory; a data set read in "
                    "passes is a delimited file", setting_name)
          << "\n";
      return 2;
    }
    // A delimited text's plan, settled from its first lines, tells whether it fits in
    // memory. Standard input, which cannot be read twice, is settled only to stream:
    // with a memory limit, which its unknown size could pass, it always streams.
    const bool settle = reads_standard_input(o.data) ? o.stream || o.memory_limit : o.stream || !study_file(o.data);
    if (!o.data.predictors && settle) {
      const text_source source = text_source::of_paths(source_paths(o.data));
      const read_plan plan = settle_read_plan(source, delimited_options_of(o.data, o.threads));
      if (const std::string reason = passes_reason(o, plan); !reason.empty())
        return run_fit_in_passes(o, source, plan, reason, out, err, setting_name, seed_clock);
    }
    data_loading how;
    how.threads = o.threads;
    how.memory_limit = memory_limit_of(o);
    // The loading refuses a response the family cannot fit, naming its line.
    how.family = &model_of(o.family);
    data_source source = o.data;
    pass_progress bar(err, progress_style_of(o), 1, program);
    bar.start_pass("", "reading the data");
    source.read_progress = bar.hook();
    const named_data named = load_data_set(source, 0, how);
    bar.clear();
    for (const std::string& notice : named.notices) err << program << notice << "\n";
    const the_Data& data = named.data;
    if (data.p < 1) throw data_file_error(o.data.path + one_column_problem);
    if (const std::string problem = check_fit_settings(o, data.n, data.p); !problem.empty()) {
      err << program << worded(problem, setting_name) << "\n";
      return 2;
    }
    print_data_heading(out, o, named.dropped_rows, named.response_name, data.p, data.n, named.offset_name);
    const std::vector<method_fit> fits = fit_methods(data, o, o.k.value_or(default_k(data.n, data.p)), seed_clock,
                                                     monotonic_clock_ns, named.predictor_names, named.offset);
    const std::vector<std::string> names = coefficient_names(named.predictor_names);
    print_fits(out, fits, names, o, setting_name);
    write_outputs(o, fits, names, named.dropped_rows, err, setting_name);
    return 0;
  } catch (const data_file_error& error) {
    err << program << error.what() << "\n";
    return 1;
  } catch (const std::invalid_argument& refused) {
    err << program << refused.what() << "\n";
    return 2;
  } catch (const std::bad_alloc&) {
    err << program << "out of memory\n";
    return 1;
  }
}
