// The extension _subsample: Python's objects converted into the engine's arguments
// (engine_calls.h) and its answers back. The GIL is released while the engine works;
// the engine asks keep_going on this thread, which takes the GIL to look for Ctrl-C.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_calls.h"

namespace py = pybind11;

namespace {

template <class T>
std::optional<T> optional_of(const py::dict& settings, const char* name)
{
  if (!settings.contains(name) || settings[name].is_none()) return std::nullopt;
  return settings[name].cast<T>();
}

// The numbers of a numpy column as the host's copies read them; a TypeError for other
// types, naming the argument and the column.
typed_column column_of(const py::array& column, const std::string& what)
{
  const py::dtype type = column.dtype();
  const char kind = type.kind();
  const int size = static_cast<int>(type.itemsize());
  if (!readable_type(kind, size))
    throw py::type_error(what + " holds values of type " + type.attr("name").cast<std::string>() + "; give numbers");
  if (column.ndim() != 1) throw py::value_error(what + " must be one-dimensional");
  return {static_cast<const char*>(column.data()), column.strides(0), kind, size};
}

// The predictors: a two-dimensional array, or a list of one-dimensional ones (the
// columns of a data frame). Keeps what it reads alive.
struct predictors {
  std::vector<py::array> held;
  std::vector<typed_column> columns;  // every column, for a data set that is not read where it stands
  const double* rows = nullptr;       // a C-contiguous float64 array, read where it stands
  int n = 0, p = 0;
};

predictors arrays_of(const py::object& x, const std::vector<std::string>& names)
{
  predictors out;
  const auto whole = [](py::ssize_t size, const char* what) {
    if (size > INT32_MAX) throw py::value_error(std::string(what) + " are more than 2147483647");
    return static_cast<int>(size);
  };
  if (py::isinstance<py::array>(x)) {
    const py::array a = x.cast<py::array>();
    if (a.ndim() != 2) throw py::value_error("X must be two-dimensional, rows by columns");
    out.held.push_back(a);
    out.n = whole(a.shape(0), "X: the rows");
    out.p = whole(a.shape(1), "X: the columns");
    const py::dtype type = a.dtype();
    if (!readable_type(type.kind(), static_cast<int>(type.itemsize())))
      throw py::type_error("X holds values of type " + type.attr("name").cast<std::string>() + "; give numbers");
    const bool c_doubles = type.kind() == 'f' && type.itemsize() == 8 && (a.flags() & py::array::c_style) &&
                           (a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_);
    if (c_doubles) {
      out.rows = static_cast<const double*>(a.data());
      return out;
    }
    for (int j = 0; j < out.p; ++j)
      out.columns.push_back({static_cast<const char*>(a.data()) + j * a.strides(1), a.strides(0), type.kind(),
                             static_cast<int>(type.itemsize())});
    return out;
  }
  const py::list listed = x.cast<py::list>();
  out.p = whole(static_cast<py::ssize_t>(listed.size()), "X: the columns");
  for (int j = 0; j < out.p; ++j) {
    const py::array column = listed[j].cast<py::array>();
    const std::string what = "X: column '" + (j < static_cast<int>(names.size()) ? names[j] : std::to_string(j)) + "'";
    out.columns.push_back(column_of(column, what));
    if (j == 0) out.n = whole(column.shape(0), "X: the rows");
    if (column.shape(0) != out.n) throw py::value_error(what + " has a different number of rows");
    out.held.push_back(column);
  }
  return out;
}

// The same, refused with the engine's words when it has more values than a data set
// may hold.
predictors predictors_of(const py::object& x, const std::vector<std::string>& names)
{
  predictors out = arrays_of(x, names);
  if (const std::string problem = data_size_problem(out.n, out.p); !problem.empty())
    throw py::value_error("X: " + problem);
  return out;
}

// The data set of the predictors and the responses y, without the GIL: read where it
// stands (a C-contiguous float64 array), copied by the engine (columns of contiguous
// doubles), or converted once from any other type or stride, on `threads` threads.
// `problem` says why the values cannot be fitted ("" when they can).
the_Data data_of(const predictors& x, std::vector<double> y, int threads, std::string& problem)
{
  const bool finite_y = finite_doubles(y.data(), y.size(), 1);
  if (x.rows) {
    const bool finite_x = finite_doubles(x.rows, static_cast<std::size_t>(x.n) * x.p, threads);
    problem = non_finite_words(finite_x, finite_y);
    return data_viewing_rows(x.rows, x.n, x.p, std::move(y));
  }
  given_data given = data_copying_columns(x.columns, x.n, y, threads);
  problem = non_finite_words(given.finite_x, finite_y);
  return std::move(given.data);
}

std::vector<double> doubles_of(const py::object& values, const std::string& what, std::size_t n)
{
  const py::array a = values.cast<py::array>();
  const typed_column column = column_of(a, what);
  if (static_cast<std::size_t>(a.shape(0)) != n)
    throw py::value_error(what + " must hold " + std::to_string(n) + " values, one a row of X, not " +
                          std::to_string(a.shape(0)));
  bool finite = true;
  return doubles_of_column(column, n, finite);
}

// keep_going for the engine: takes the GIL and looks for a pending signal; an
// exception the signal's handler raised (KeyboardInterrupt) is kept for the caller.
struct interrupt_watch {
  std::optional<py::error_already_set> raised;
  bool operator()()
  {
    if (raised) return false;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return true;
    raised.emplace();
    return false;
  }
  void rethrow()
  {
    if (raised) throw *raised;
  }
};

template <class T>
py::array_t<T> array_of(const std::vector<T>& values)
{
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

py::dict fit_fields(const host_fit_result& r)
{
  const py::ssize_t q = static_cast<py::ssize_t>(r.estimate.size());
  py::array_t<double> covariance({q, q});
  std::copy(r.covariance.begin(), r.covariance.end(), covariance.mutable_data());
  py::dict d;
  d["coefficient_names"] = r.coefficient_names;
  d["estimate"] = array_of(r.estimate);
  d["se"] = array_of(r.se);
  d["covariance"] = covariance;
  d["df"] = r.df;
  d["seconds"] = r.seconds;
  d["k"] = r.k;
  d["rows"] = r.rows;
  d["rows_used"] = r.rows_used;
  d["fitted_rows"] = r.fitted_rows;
  d["every_row"] = r.every_row;
  d["aliased"] = std::vector<bool>(r.aliased.begin(), r.aliased.end());
  d["more_rows"] = r.more_rows;
  d["problem"] = r.problem;
  d["separation"] = r.separation;
  d["not_identified"] = std::vector<bool>(r.not_identified.begin(), r.not_identified.end());
  d["rule"] = r.rule;
  d["printed"] = r.printed;
  d["rows_drawn"] = array_of(r.rows_drawn);
  d["prob"] = array_of(r.prob);
  if (const std::optional<host_glm>& g = r.glm) {
    py::dict glm;
    glm["warnings"] = g->warnings;
    glm["deviance"] = g->deviance;
    glm["null_deviance"] = g->null_deviance;
    glm["iterations"] = g->iterations;
    glm["converged"] = g->converged;
    glm["boundary"] = g->boundary;
    glm["epsilon"] = g->epsilon;
    glm["maxit"] = g->maxit;
    d["glm"] = glm;
  } else {
    d["glm"] = py::none();
  }
  return d;
}

// The fit of Python's fit(): X (see predictors_of) against y, by the settings
// (host_fit_settings' fields by name; None or absent for a default), settings named
// in messages by `names_of_settings` (the engine's name to Python's, where they
// differ).
std::shared_ptr<host_fit_result> fit(const py::object& x, const py::object& y, const std::vector<std::string>& names,
                                     const py::dict& s, const py::object& offset,
                                     const std::map<std::string, std::string>& names_of_settings)
{
  host_fit_settings settings;
  settings.method = s["method"].cast<std::string>();
  settings.k = optional_of<double>(s, "k");
  settings.seed = optional_of<double>(s, "seed");
  settings.threads = optional_of<double>(s, "threads");
  settings.robust = s["robust"].cast<bool>();
  settings.exact_ties = s["exact_ties"].cast<bool>();
  settings.family = s["family"].cast<std::string>();
  settings.epsilon = optional_of<double>(s, "epsilon");
  settings.maxit = optional_of<double>(s, "maxit");
  settings.level = s["level"].cast<double>();
  settings.predictor_names = names;
  settings.setting_name = [names_of_settings](std::string_view setting) {
    const auto found = names_of_settings.find(std::string(setting));
    return found == names_of_settings.end() ? std::string(setting) : found->second;
  };

  const predictors rows = predictors_of(x, names);
  std::vector<double> responses = doubles_of(y, "y", static_cast<std::size_t>(rows.n));
  const std::vector<double> offsets =
      offset.is_none() ? std::vector<double>{} : doubles_of(offset, "offset", static_cast<std::size_t>(rows.n));
  interrupt_watch watch;
  settings.keep_going = std::ref(watch);
  auto result = std::make_shared<host_fit_result>();
  // Settings that cannot run are refused before any array is converted.
  if (std::string problem = host_fit_problem(settings, rows.n, rows.p); !problem.empty()) {
    result->refused = std::move(problem);
    return result;
  }
  {
    py::gil_scoped_release released;
    std::string problem;
    const int threads = settings.threads ? static_cast<int>(*settings.threads) : fit_threads();
    const the_Data data = data_of(rows, std::move(responses), threads, problem);
    if (problem.empty() && !finite_doubles(offsets.data(), offsets.size(), 1)) problem = "NA/NaN/Inf in the offset";
    if (problem.empty())
      *result = fit_data(data, settings, offsets);
    else
      result->refused = problem;
  }
  watch.rethrow();
  return result;
}

// The coefficients' lines of an estimate and its errors at `level`, Student t on df
// (the normal quantile when infinite): a row each of estimate, se, statistic,
// p-value, lower and upper.
py::array_t<double> lines_of(const std::vector<double>& estimate, const std::vector<double>& se, double df,
                             double level)
{
  if (estimate.size() != se.size()) throw py::value_error("estimate and se must be as long");
  const std::vector<coefficient_line> lines = lines_at(estimate, se, df, level);
  py::array_t<double> out({static_cast<py::ssize_t>(lines.size()), py::ssize_t{6}});
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const coefficient_line& c = lines[j];
    const double values[6] = {c.estimate, c.se, c.statistic, c.p_value, c.lower, c.upper};
    for (int v = 0; v < 6; ++v) out.mutable_at(static_cast<py::ssize_t>(j), v) = values[v];
  }
  return out;
}

py::dict method_table_columns()
{
  py::list name, description, in_all, in_study, minimum_k, errors, robust, families;
  for (const method_fields& row : method_rows()) {
    name.append(row.name);
    description.append(row.description);
    in_all.append(row.in_all);
    in_study.append(row.in_study);
    minimum_k.append(row.minimum_k ? py::cast(*row.minimum_k) : py::none());
    errors.append(row.errors);
    robust.append(row.robust);
    families.append(row.families);
  }
  py::dict d;
  d["name"] = name;
  d["description"] = description;
  d["in_all"] = in_all;
  d["in_study"] = in_study;
  d["minimum_k"] = minimum_k;
  d["errors"] = errors;
  d["robust"] = robust;
  d["families"] = families;
  return d;
}

py::dict family_table_columns()
{
  py::list name, link, responses, irls;
  for (const family_fields& row : family_rows()) {
    name.append(row.name);
    link.append(row.link);
    responses.append(row.responses);
    irls.append(row.irls);
  }
  py::dict d;
  d["name"] = name;
  d["link"] = link;
  d["responses"] = responses;
  d["irls"] = irls;
  return d;
}

py::array_t<double> means_of(const std::string& family, const py::array_t<double, py::array::c_style | py::array::forcecast>& eta)
{
  py::array_t<double> mean(eta.size());
  family_means(family, eta.data(), mean.mutable_data(), static_cast<std::size_t>(eta.size()));
  return mean;
}

// The settings of a study or a file by name: True/False, a list of numbers or a list
// of strings each (the Python side has checked them).
host_settings settings_of(const py::dict& given)
{
  host_settings settings;
  for (const auto& [key, value] : given) {
    const std::string name = key.cast<std::string>();
    if (py::isinstance<py::bool_>(value)) {
      settings.push_back({name, value.cast<bool>()});
      continue;
    }
    const py::list values = value.cast<py::list>();
    if (values.size() > 0 && py::isinstance<py::str>(values[0]))
      settings.push_back({name, values.cast<std::vector<std::string>>()});
    else
      settings.push_back({name, values.cast<std::vector<double>>()});
  }
  return settings;
}

// A study's rows as columns in the order of its CSV.
py::dict study_columns(const study_rows& rows)
{
  py::dict columns;
  const std::size_t n = rows.size();
  for (const std::string& name : rows.column_names()) {
    if (name == "rows") columns["rows"] = array_of(rows.rows);
    else if (name == "train") columns["train"] = array_of(rows.train);
    else if (name == "k") columns["k"] = array_of(rows.k);
    else if (name == "rep") columns["rep"] = array_of(rows.rep);
    else if (name == "method") columns["method"] = rows.method;
    else if (name == "sq_error") columns["sq_error"] = array_of(rows.sq_error);
    else if (name.rfind("est_", 0) == 0) columns[name.c_str()] = array_of(rows.est[std::stoul(name.substr(4))]);
    else if (name.rfind("err_", 0) == 0) columns[name.c_str()] = array_of(rows.err[std::stoul(name.substr(4))]);
    else if (name.rfind("se_", 0) == 0) columns[name.c_str()] = array_of(rows.se[std::stoul(name.substr(3))]);
    else if (name == "df") columns["df"] = array_of(rows.df);
    else if (name == "rows_used") columns["rows_used"] = array_of(rows.rows_used);
    else if (name == "noise") columns["noise"] = std::vector<std::string>(n, rows.noise);
    else if (name == "noise_sd") columns["noise_sd"] = array_of(std::vector<double>(n, rows.noise_sd));
    else if (name == "seed") columns["seed"] = array_of(std::vector<double>(n, rows.seed.value_or(std::nan(""))));
    else if (name == "family") columns["family"] = std::vector<std::string>(n, rows.family);
    else if (name == "fit_seed") columns["fit_seed"] = array_of(rows.fit_seed);
    else if (name == "time_s") columns["time_s"] = array_of(rows.time_s);
    else STUDY_CHECK(!"a column of the study's rows that the module does not know");
  }
  return columns;
}

// The study of Python's study(): the data as X (see predictors_of) and y, or None for
// the file or design of the settings; `progress` is called with the replications done
// and all there are, on this thread, with the GIL.
py::dict study(const py::dict& given, const py::object& x, const py::object& y, const std::vector<std::string>& names,
               const py::object& progress)
{
  const host_settings settings = settings_of(given);
  std::optional<predictors> rows;
  std::vector<double> responses;
  if (!x.is_none()) {
    rows = predictors_of(x, names);
    responses = doubles_of(y, "y", static_cast<std::size_t>(rows->n));
  }
  interrupt_watch watch;
  host_study_hooks hooks;
  hooks.keep_going = std::ref(watch);
  std::optional<py::error_already_set> progress_failed;
  if (!progress.is_none())
    hooks.progress = [&](int done, int total) {
      if (progress_failed || watch.raised) return;
      py::gil_scoped_acquire gil;
      try {
        progress(done, total);
      } catch (py::error_already_set& error) {
        progress_failed.emplace(std::move(error));
      }
    };
  host_study_result result;
  {
    py::gil_scoped_release released;
    std::string problem;
    std::optional<the_Data> data;
    if (rows) data = data_of(*rows, std::move(responses), study_threads(), problem);
    if (problem.empty()) {
      // A failed progress call stops the study as Ctrl-C does.
      auto keep_going = hooks.keep_going;
      hooks.keep_going = [&, keep_going] { return !progress_failed && keep_going(); };
      result = run_study(settings, std::move(data), hooks);
    } else {
      result.status = 2;
      result.messages = problem;
    }
  }
  watch.rethrow();
  if (progress_failed) throw *progress_failed;
  py::dict out;
  out["status"] = result.status;
  out["messages"] = result.messages;
  out["more_rows"] = result.more_rows;
  out["printed"] = result.printed;
  out["predictor_names"] = result.predictor_names;
  out["columns"] = result.status == 0 ? study_columns(result.rows) : py::dict();
  return out;
}

// The summary of a study's rows given as columns: rows, train, k, rep, rows_used,
// sq_error, df, time_s, method, and err and se, lists of a column a coefficient.
py::dict summarize(const py::dict& c, double level)
{
  study_rows rows;
  rows.rows = c["rows"].cast<std::vector<int>>();
  rows.train = c["train"].cast<std::vector<int>>();
  rows.k = c["k"].cast<std::vector<int>>();
  rows.rep = c["rep"].cast<std::vector<int>>();
  rows.rows_used = c["rows_used"].cast<std::vector<int>>();
  rows.method = c["method"].cast<std::vector<std::string>>();
  rows.sq_error = c["sq_error"].cast<std::vector<double>>();
  rows.df = c["df"].cast<std::vector<double>>();
  rows.time_s = c["time_s"].cast<std::vector<double>>();
  rows.err = c["err"].cast<std::vector<std::vector<double>>>();
  rows.se = c["se"].cast<std::vector<std::vector<double>>>();
  summary_table t;
  {
    py::gil_scoped_release released;
    t = summarize_rows(rows, level);
  }
  py::dict out;
  out["rows"] = array_of(t.rows);
  out["train"] = array_of(t.train);
  out["k"] = array_of(t.k);
  out["method"] = t.method;
  out["mse_x1000"] = array_of(t.mse_x1000);
  out["se_x1000"] = array_of(t.se_x1000);
  out["intercept"] = array_of(t.intercept);
  out["slopes"] = array_of(t.slopes);
  out["time_ms"] = array_of(t.time_ms);
  out["vs_full"] = array_of(t.vs_full);
  out[t.coverage_name.c_str()] = array_of(t.coverage);
  out["se/sd"] = array_of(t.se_sd);
  out["rows_used"] = array_of(t.rows_used);
  return out;
}

// The file read by the engine's reader: the predictors as an n x p array over the
// reader's own rows (no copy; the array keeps them alive), the responses, the names.
py::dict read_csv(const std::string& path, const py::dict& given, std::optional<int> threads)
{
  const host_settings settings = settings_of(given);
  auto read = std::make_unique<host_read_result>();
  {
    py::gil_scoped_release released;
    *read = read_file(path, settings, threads);
  }
  py::dict out;
  out["problem"] = read->problem;
  if (!read->problem.empty()) return out;
  named_data& d = read->data;
  out["response_name"] = d.response_name;
  out["predictor_names"] = d.predictor_names;
  out["dropped_rows"] = d.dropped_rows;
  out["notices"] = d.notices;
  const py::ssize_t n = d.data.n, p = d.data.p;
  host_read_result* owner = read.release();
  const py::capsule keep(owner, [](void* r) { delete static_cast<host_read_result*>(r); });
  out["X"] = py::array_t<double>({n, p}, {p * static_cast<py::ssize_t>(sizeof(double)), static_cast<py::ssize_t>(sizeof(double))},
                                 owner->data.data.X.entries.data(), keep);
  out["y"] = py::array_t<double>({n}, {static_cast<py::ssize_t>(sizeof(double))}, owner->data.data.y.data(), keep);
  return out;
}

}  // namespace

PYBIND11_MODULE(_subsample, m)
{
  m.doc() = "The subsampling estimators' engine; use the package subsample";
  // A failed internal check raises instead of ending the interpreter.
  enter_engine();

  py::class_<host_fit_result, std::shared_ptr<host_fit_result>>(m, "Fit")
      .def_property_readonly("refused", [](const host_fit_result& r) { return r.refused; })
      .def("fields", &fit_fields);

  m.def("fit", &fit, py::arg("x"), py::arg("y"), py::arg("names"), py::arg("settings"), py::arg("offset"),
        py::arg("setting_names"));
  m.def("coefficient_lines", &lines_of, py::arg("estimate"), py::arg("se"), py::arg("df"), py::arg("level"));
  m.def("t_quantile", [](double p, double df) {
    if (!(p > 0.0 && p < 1.0) || !(df > 0.0)) throw py::value_error("t_quantile needs 0 < p < 1 and df > 0");
    return t_quantile(p, df);
  }, py::arg("p"), py::arg("df"));
  m.def("f_tail", [](double f, double d1, double d2) {
    if (!(d1 > 0.0 && d2 > 0.0)) throw py::value_error("f_tail needs positive degrees of freedom");
    return f_tail(f, d1, d2);
  }, py::arg("f"), py::arg("d1"), py::arg("d2"));
  m.def("method_table", &method_table_columns);
  m.def("family_table", &family_table_columns);
  m.def("family_means", &means_of, py::arg("family"), py::arg("eta"));
  m.def("setting_range", &whole_number_range, py::arg("name"));
  m.def("fit_threads", &fit_threads);
  m.def("default_k", &fit_default_k, py::arg("n"), py::arg("p"));
  m.def("study", &study, py::arg("settings"), py::arg("x"), py::arg("y"), py::arg("names"), py::arg("progress"));
  m.def("summarize", &summarize, py::arg("columns"), py::arg("level"));
  m.def("read_csv", &read_csv, py::arg("path"), py::arg("settings"), py::arg("threads"));
}
