#include "fit/fit_in_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "fit/fit_view.h"
#include "io/delimited_reader.h"
#include "host/fit.h"
#include "stream_support.h"
#include "rare_ones.h"

using test_support::bits;
using test_support::stream_fixture;
using test_support::temp_file;

namespace {

// Rows "y,x1,x2,x3,exposure" with responses of `family` (a linear predictor of the
// predictors and the offset log(exposure)); with `missing`, some rows have NA in x2.
std::string family_text(model_kind family, int rows, bool missing)
{
  std::string text = "y,x1,x2,x3,exposure\n";
  std::uint64_t state = 12345;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  for (int i = 0; i < rows; ++i) {
    const double x1 = uniform() * 2 - 1, x2 = uniform() - 0.5, x3 = (i % 13) * 0.1, exposure = 0.5 + uniform();
    const double eta = 0.3 + 0.8 * x1 - 0.5 * x2 + 0.2 * x3 + std::log(exposure);
    double y = 0;
    if (family == model_kind::gaussian || family == model_kind::quantile) y = eta + (uniform() - 0.5);
    if (family == model_kind::binomial) y = uniform() < 1 / (1 + std::exp(-eta)) ? 1 : 0;
    if (family == model_kind::poisson) {
      // A Poisson draw by inversion.
      const double mean = std::exp(eta), u = uniform();
      double p = std::exp(-mean), sum = p;
      while (u > sum && y < 50) sum += p *= mean / ++y;
    }
    char line[200];
    std::snprintf(line, sizeof line, "%.17g,%.17g,%s,%.17g,%.17g\n", y, x1,
                  missing && i % 41 == 7 ? "NA" : std::to_string(x2).c_str(), x3, exposure);
    text += line;
  }
  return text;
}

// The methods that stream under a family, in table order.
std::vector<std::string> streaming_methods(model_kind family)
{
  std::vector<std::string> names;
  for (const method_row& row : method_table())
    if (streams(row) && serves(row, family) && !test_support::keeps_every_one(row)) names.push_back(row.name);
  return names;
}

struct fit_run {
  int status;
  std::string out, err, csv;
};

// The program's run; its output without the fits' times and passes (which a fit in
// memory does not make), its CSV without the seconds.
fit_run run(fit_options options)
{
  temp_file csv;
  options.csv_path = csv.path();
  std::ostringstream out, err;
  fit_run result;
  result.status = run_fit(options, out, err, [](std::string_view s) { return "--" + std::string(s); },
                          [] { return std::int64_t{5555}; });
  result.out = std::regex_replace(out.str(), std::regex("(, [0-9]+ pass(es)? over the file)?, [0-9.e+-]+ s"), ", _ s");
  result.err = err.str();
  std::ifstream in(csv.path());
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (fields.size() > 3) fields.erase(fields.begin() + 3);
    for (const std::string& field : fields) result.csv += field + ",";
    result.csv += "\n";
  }
  return result;
}

fit_options options_of(const std::string& path, model_kind family, const std::vector<std::string>& methods)
{
  fit_options options;
  options.data.path = path;
  options.methods = methods;
  options.family = family;
  options.seed = 17;
  return options;
}

}  // namespace

// Every method that streams, every family it serves: a file, its .gz and a directory
// of its parts read in passes on 1 and 4 threads print and write what the file read
// into memory does, bit for bit, with and without dropped rows and an offset.
TEST(StreamFit, StreamedFitsEqualThoseInMemoryFromEverySourceOnAnyThreads)
{
  struct data_case {
    model_kind family;
    bool missing;
    bool offset;
    int rows;
  };
  const data_case cases[] = {{model_kind::gaussian, false, false, 3000}, {model_kind::gaussian, true, true, 2500},
                             {model_kind::gaussian, false, false, 700},  {model_kind::binomial, true, false, 3000},
                             {model_kind::binomial, false, true, 2000},  {model_kind::poisson, true, true, 3000},
                             {model_kind::quantile, true, true, 3000}};
  for (const data_case& c : cases) {
    const std::vector<std::string> methods = streaming_methods(c.family);
    if (methods.empty()) continue;
    SCOPED_TRACE(testing::Message() << model_of(c.family).name << ", " << c.rows << " rows"
                                    << (c.missing ? ", missing dropped" : "") << (c.offset ? ", offset" : ""));
    delimited_options read;
    read.drop_missing = c.missing;
    const stream_fixture fixture(family_text(c.family, c.rows, c.missing), read, 700, 2048);
    fit_options options = options_of(fixture.path(0), c.family, methods);
    options.data.drop_missing = c.missing;
    if (c.offset) options.data.offset = "exposure";
    options.threads = 2;
    const fit_run in_memory = run(options);
    ASSERT_EQ(in_memory.status, 0) << in_memory.err;
    EXPECT_EQ(in_memory.err, "");
    EXPECT_NE(in_memory.out.find(c.missing ? "rows with a missing value left out" : "response y"), std::string::npos);
    options.stream = true;
    for (int kind = 0; kind < stream_fixture::kinds; ++kind)
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << stream_fixture::kind_name(kind) << ", " << threads << " threads");
        options.data.path = fixture.path(kind);
        options.threads = threads;
        const fit_run streamed = run(options);
        ASSERT_EQ(streamed.status, 0) << streamed.err;
        EXPECT_EQ(streamed.out, in_memory.out);
        EXPECT_EQ(streamed.csv, in_memory.csv);
      }
  }
}

// A data set larger than the memory limit is read in passes, saying why, with the
// numbers of the fit in memory; one within it is read into memory.
TEST(StreamFit, ADataSetLargerThanTheMemoryLimitStreamsOfItself)
{
  const std::vector<std::string> methods = streaming_methods(model_kind::gaussian);
  ASSERT_FALSE(methods.empty());
  temp_file file(family_text(model_kind::gaussian, 4000, false), "data.csv");
  fit_options options = options_of(file.path(), model_kind::gaussian, methods);
  const fit_run in_memory = run(options);
  ASSERT_EQ(in_memory.status, 0) << in_memory.err;
  options.memory_limit = 100000;  // the rows take 4000 * 8 * 5 bytes
  const fit_run limited = run(options);
  ASSERT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.err, "subsample_fit: " + std::string(file.path()) +
                             " is read in passes: it needs about 160 kB in memory, more than the memory limit of "
                             "100 kB\n");
  EXPECT_EQ(limited.out, in_memory.out);
  EXPECT_EQ(limited.csv, in_memory.csv);
  // Without a limit, three quarters of the memory the front end found available decide.
  options.memory_limit.reset();
  options.available_memory = 200000;
  EXPECT_NE(run(options).err.find("more than the default memory limit of 150 kB (three quarters of the memory "
                                  "available)"),
            std::string::npos);
  options.available_memory = 1000000;
  EXPECT_EQ(run(options).err, "");
  // A method without a streamed fit is refused, naming those that have one.
  options.methods = {"SRHT"};
  options.memory_limit = 100000;
  const fit_run refused = run(options);
  EXPECT_EQ(refused.status, 2);
  std::string listed;
  for (const std::string& name : streaming_methods(model_kind::gaussian)) listed += (listed.empty() ? "" : ", ") + name;
  EXPECT_EQ(refused.err, "subsample_fit: --methods: SRHT fits in memory only, and " + std::string(file.path()) +
                             " is read in passes (it needs about 160 kB in memory, more than the memory limit of "
                             "100 kB); the methods that stream are " + listed + "\n");
  EXPECT_EQ(refused.out, "");
}

// What the data or the settings do not allow is refused alike in memory and in
// passes: the same status and message, nothing fitted.
TEST(StreamFit, RefusalsOfTheDataAreThoseOfTheDataInMemory)
{
  const std::vector<std::string> methods = streaming_methods(model_kind::gaussian);
  ASSERT_FALSE(methods.empty());
  struct refusal {
    const char* name;
    std::string text;
    std::optional<int> k;
    bool drop;
  };
  const refusal cases[] = {
      {"k beyond the rows", family_text(model_kind::gaussian, 1200, false), 5000, false},
      {"k below a method's minimum", family_text(model_kind::gaussian, 1200, false), 1, false},
      {"every row dropped", "y,x1\n1,NA\n2,NA\n3,NA\n", std::nullopt, true},
      {"fewer rows than coefficients", "y,x1,x2,x3\n1,2,3,4\n2,3,1,0\n", std::nullopt, false},
      {"one column", "y\n1\n2\n3\n", std::nullopt, false},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    temp_file file(c.text, "data.csv");
    fit_options options = options_of(file.path(), model_kind::gaussian, methods);
    options.k = c.k;
    options.data.drop_missing = c.drop;
    const fit_run in_memory = run(options);
    EXPECT_NE(in_memory.status, 0);
    options.stream = true;
    const fit_run streamed = run(options);
    EXPECT_EQ(streamed.status, in_memory.status);
    EXPECT_EQ(streamed.err, in_memory.err);
    EXPECT_EQ(streamed.out, "");
  }
}

// A free-format file of numbers is read into memory only.
TEST(StreamFit, AFreeFormatFileIsNotStreamed)
{
  temp_file file("1 2\n3 4\n5 6\n");
  fit_options options = options_of(file.path(), model_kind::gaussian, {"full"});
  options.data.predictors = 1;
  options.stream = true;
  const fit_run refused = run(options);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "subsample_fit: --stream: a free-format file of numbers (--predictors) is read into memory; "
                         "a data set read in passes is a delimited file\n");
}

// The README's table of the methods that stream gives each one's passes and what its
// fit holds on a large data set, as the method table states them.
TEST(StreamFit, TheReadmeListsThePassesAndTheBoundOfEveryMethodThatStreams)
{
  std::ifstream file(std::string(STUDY_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(readme.empty());
  for (const method_row& row : method_table()) {
    if (!streams(row)) continue;
    const std::string line = "| `" + std::string(row.name) + "` | " + row.stream_passes_rule + " | " +
                             bytes_text(row.stream_bytes(8, 1000, 1'000'000'000, 15)) + " |";
    EXPECT_NE(readme.find(line), std::string::npos) << line;
  }
}

// The tie rule that takes every tied row cannot bound a streamed fit: a method whose
// fit may take more rows than k under it is refused when streaming.
TEST(StreamFit, TheTieRuleOfEveryTiedRowIsRefusedWhenStreaming)
{
  temp_file file(family_text(model_kind::gaussian, 1500, false), "data.csv");
  for (const method_row& row : method_table()) {
    if (!streams(row) || !row.more_rows_than_k || !serves(row, model_kind::gaussian)) continue;
    fit_options options = options_of(file.path(), model_kind::gaussian, {row.name});
    options.ties = tie_rule::all;
    options.stream = true;
    const fit_run refused = run(options);
    EXPECT_EQ(refused.status, 2) << row.name;
    EXPECT_EQ(refused.err, "subsample_fit: --ties all: " + std::string(row.name) +
                               " takes every tied row under it, which a streamed fit cannot bound, and " +
                               file.path() + " is read in passes (--stream asks for it); use --ties exact\n");
    options.ties = tie_rule::exact;
    EXPECT_EQ(run(options).status, 0) << row.name;
  }
}

// A host's fit of a file read in passes has the bits of the host's fit of the same rows
// in memory, and refuses a method that does not stream in the host's words.
TEST(StreamFit, AHostsFitOfAFileEqualsItsFitOfTheRowsInMemory)
{
  temp_file file(family_text(model_kind::binomial, 2500, true), "data.csv");
  data_source source;
  source.path = file.path();
  source.drop_missing = true;
  source.use = {"x1", "x2"};
  delimited_options read;
  read.drop_missing = true;
  read.predictors = {"x1", "x2"};
  const delimited_data loaded = read_delimited(file.path(), read);
  for (const std::string& method : streaming_methods(model_kind::binomial)) {
    SCOPED_TRACE(method);
    host_fit_settings settings;
    settings.method = method;
    settings.family = "binomial";
    settings.seed = 3;
    settings.k = 600;
    settings.predictor_names = loaded.predictor_names;
    const host_fit_result in_memory = host_fit(loaded.data, settings);
    ASSERT_EQ(in_memory.refused, "");
    const host_fit_result streamed = host_fit_file(source, settings);
    ASSERT_EQ(streamed.refused, "");
    EXPECT_EQ(bits(streamed.estimate), bits(in_memory.estimate));
    EXPECT_EQ(bits(streamed.se), bits(in_memory.se));
    EXPECT_EQ(streamed.rows, in_memory.rows);
    EXPECT_EQ(streamed.rows_used, in_memory.rows_used);
    EXPECT_EQ(streamed.coefficient_names, in_memory.coefficient_names);
    EXPECT_EQ(streamed.dropped, loaded.dropped_rows);
    EXPECT_EQ(streamed.response_name, "y");
  }
  host_fit_settings settings;
  settings.method = "SRHT";
  EXPECT_EQ(host_fit_file(source, settings).refused.rfind("method: SRHT fits in memory only, and ", 0), 0u);
}

namespace {

// A text's row stream that runs `before_pass(pass)` before each of its passes.
class stream_with_hook final : public row_stream {
 public:
  stream_with_hook(std::unique_ptr<row_stream> rows, std::function<void(int)> before_pass)
      : rows_(std::move(rows)), before_pass_(std::move(before_pass))
  {
  }
  int p() const override { return rows_->p(); }
  bool has_offset() const override { return rows_->has_offset(); }
  bool repeatable() const override { return rows_->repeatable(); }
  const std::string& name() const override { return rows_->name(); }
  std::int64_t pass_bytes() const override { return rows_->pass_bytes(); }

 protected:
  stream_counts run_pass(pass_work& work, int pass, const std::string& name) override
  {
    before_pass_(pass);
    return rows_->pass(work, name);
  }

 private:
  std::unique_ptr<row_stream> rows_;
  std::function<void(int)> before_pass_;
};

}  // namespace

TEST(StreamFit, AFileThatChangesBetweenPassesEndsTheFitNamingItWithoutAnEstimate)
{
  const std::string text = family_text(model_kind::gaussian, 3000, false);
  struct change {
    const char* name;
    std::string changed;
  };
  std::string appended = text;
  for (int i = 0; i < 20; ++i) appended += "1,2,3,4,5\n";
  const change changes[] = {{"20 lines appended", appended},
                            {"cut at a line", text.substr(0, text.find('\n', 40000) + 1)},
                            {"cut inside a line", text.substr(0, text.find('\n', 40000) - 4)}};
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    temp_file file(text, "data.csv");
    fit_options options = options_of(file.path(), model_kind::gaussian, {"OSMAC_A"});
    options.stream = true;
    options.threads = 2;
    const text_source source = text_source::of_paths({file.path()});
    const read_plan plan = settle_read_plan(source, delimited_options_of(options.data, options.threads));
    int changed_before = 0;
    const stream_maker make_rows = [&](const char* (*check)(double)) -> std::unique_ptr<row_stream> {
      return std::make_unique<stream_with_hook>(text_row_stream(source, plan, options.threads, check), [&](int pass) {
        if (pass != 2) return;
        std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << c.changed;
        changed_before = pass;
      });
    };
    std::ostringstream out, err;
    try {
      run_fit_in_passes(options, source, plan, "streamed", out, err, [](std::string_view s) { return "--" + std::string(s); }, [] { return std::int64_t{5555}; },
                       make_rows);
      ADD_FAILURE() << "no error";
    } catch (const data_file_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(std::string(file.path()) + ": ", 0), 0u) << error.what();
      EXPECT_NE(std::string(error.what()).find("the data changed while it was read"), std::string::npos) << error.what();
    }
    EXPECT_EQ(changed_before, 2);
    EXPECT_EQ(out.str().find("Estimate"), std::string::npos) << out.str();
  }
}

// A .gz's size is a guess until it is read: its trailer keeps only the last member's
// size. A .gz past what its trailer suggests is read in passes when every method
// streams; otherwise it is read into memory within the limit, and refused past it with
// the way out, nothing more loaded.
TEST(StreamFit, AGzipWhoseSizeIsAGuessStreamsOrLoadsWithinTheLimit)
{
  const std::string text = family_text(model_kind::gaussian, 4000, false);
  const temp_file plain(text, "data.csv");
  const std::string gz = plain.directory() + "/data.csv.gz";
  // Two members: the trailer holds the size of the second alone.
  const std::size_t cut = text.find('\n', text.size() / 4) + 1;
  for (const auto& [mode, from, to] : {std::tuple{"wb", std::size_t{0}, cut}, std::tuple{"ab", cut, text.size()}}) {
    gzFile out = gzopen(gz.c_str(), mode);
    gzwrite(out, text.data() + from, static_cast<unsigned>(to - from));
    gzclose(out);
  }
  const text_source source = text_source::of_paths({gz});
  const long long guess = in_memory_bytes(settle_read_plan(source, {}));
  const long long needed = 4000 * 8 * 5;
  const long long limit = (guess + needed) / 2;
  ASSERT_LT(guess, limit);
  ASSERT_LT(limit, needed);

  fit_options options = options_of(gz, model_kind::gaussian, streaming_methods(model_kind::gaussian));
  const fit_run in_memory = run(options);
  ASSERT_EQ(in_memory.status, 0) << in_memory.err;
  options.memory_limit = limit;
  const fit_run streamed = run(options);
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_EQ(streamed.out, in_memory.out);
  EXPECT_TRUE(streamed.err.starts_with("subsample_fit: " + gz + " is read in passes: its size is known only once it "
                                       "is read (about "))
      << streamed.err;

  options.methods = {"SRHT"};
  const fit_run refused = run(options);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("subsample_fit: out of memory: " + gz + " holds more rows than a data set "
                                      "within the memory limit of "))
      << refused.err;
  EXPECT_NE(refused.err.find("read it in passes (subsample_fit --stream)"), std::string::npos);
  options.memory_limit = 2 * needed;
  const fit_run loaded = run(options);
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.err, "");
}

std::int64_t passes_over = 0;
std::int64_t seconds_of_passes() { return passes_over * 1'000'000'000; }

// The seconds subsample_fit reports for a fit cover every pass it makes, its standard
// errors' included: under a clock that ticks a second a pass, full's two passes of
// least squares (its Gram sums, its residuals) are two seconds; the study's own span
// of the fit stays the method's timer's.
TEST(StreamFit, TheSecondsOfAFitCoverEveryPassOverTheData)
{
  const the_Data data = parse_delimited(family_text(model_kind::gaussian, 500, false), {}).data;
  const std::unique_ptr<row_stream> rows = memory_row_stream(data, std::vector<double>{}, 1, "the data");
  const fit_options options = options_of("", model_kind::gaussian, {"full"});
  passes_over = 0;
  fit_view view(*rows, false, 1, nullptr, [](const pass_seen&) { ++passes_over; });
  const method_fit fit =
      fit_over_stream(method_named("full"), view, data.n, options, data.n, wall_clock_ns, seconds_of_passes);
  EXPECT_EQ(view.passes(), 2);
  EXPECT_EQ(fit.span_nanoseconds, 2'000'000'000);
  EXPECT_EQ(fit.seconds, 2.0);
  EXPECT_LT(fit.nanoseconds, fit.span_nanoseconds);
}

// What a method holds in its passes, which k and p bound, is refused past a given
// memory limit with the figure, and nothing is said without one.
TEST(StreamFit, AMethodThatHoldsMoreThanTheMemoryLimitInItsPassesIsRefused)
{
  const temp_file file(family_text(model_kind::gaussian, 300, false), "data.csv");
  const text_source source = text_source::of_paths({file.path()});
  const read_plan plan = settle_read_plan(source, {});
  fit_options options = options_of(file.path(), model_kind::gaussian, {"countsketch"});
  options.k = 100000;
  const long long held = method_named("countsketch").stream_bytes(4, 100000, 300, 1) +
                         text_row_stream(source, plan, 1)->pass_bytes();
  EXPECT_EQ(held_in_passes_problem(options, source, plan), "");
  options.memory_limit = held;
  EXPECT_EQ(held_in_passes_problem(options, source, plan), "");
  options.memory_limit = held - 1;
  EXPECT_EQ(held_in_passes_problem(options, source, plan),
            "{memory_limit}: countsketch holds about " + bytes_text(held) + " a process in its passes with k 100000 "
            "on 4 predictors, more than the memory limit of " + bytes_text(held - 1) + "; give a smaller {k} or a "
            "larger {memory_limit}");
}
