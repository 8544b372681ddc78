/*
 * Checks the gnuplot script built from summary rows and the drawing step that hands it to an
 * external program. Most tests search the script text, so they need no gnuplot; the last one
 * really draws and is skipped where the program is absent. MSEs are plotted times 1000 and times
 * in milliseconds, both on log axes, so points that are not positive and finite are dropped and
 * reported by name. Drawing must leave either a complete plot or the folder as it was.
 */
#include "study/plot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>

#include "estimators/method_table.h"
#include "test_support.h"

using test_support::temp_file;

namespace {

// One summary row of `method` in a cell of 1000 rows, 500 training rows and k.
method_summary point(const std::string& method, int k, double mse, double seconds = 0.001)
{
  method_summary s;
  s.cell = {1000, 500, k};
  s.method = method;
  s.replications = 5;
  s.mse = mse;
  // A standard error of a twentieth of the MSE makes the expected bars easy to work out: they
  // reach two standard errors, or 10 percent, to either side, so 0.002 is drawn as 2 with bars
  // from 1.8 to 2.2.
  s.mse_se = mse / 20;
  s.mean_seconds = seconds;
  return s;
}

// Directory iteration has no fixed order, so callers compare names only when a single file is
// expected and otherwise just the count.
std::vector<std::string> files_in(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The shell returns a nonzero status when the command does not exist, so a missing program and a
// broken one both count as absent.
bool gnuplot_present() { return std::system("gnuplot --version > /dev/null 2>&1") == 0; }

}  // namespace

TEST(Plot, PointsALogAxisCannotShowAreLeftOutAndNamed)
{
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<method_summary> rows = {point("uniform", 100, 0.002), point("uniform", 200, nan),
                                            point("SLEV", 100, inf),      point("SLEV", 200, 0.0),
                                            point("IBOSS", 100, 0.001),   point("IBOSS", 200, 0.0005)};
  const plot_script_text text = plot_script("out.png", rows, plot_axis::k, "t design");
  EXPECT_FALSE(text.empty);
  // The names come in the order of the rows, each with its position on the axis and the value that
  // kept it out.
  EXPECT_EQ(text.left_out, (std::vector<std::string>{"uniform at k = 200 (MSE nan)", "SLEV at k = 100 (MSE inf)",
                                                     "SLEV at k = 200 (MSE 0)"}));
  // SLEV has no point left: no series, and the others number on from 0.
  EXPECT_EQ(text.script.find("'SLEV'"), std::string::npos) << text.script;
  EXPECT_NE(text.script.find("$series0 << EOD\n100 2 1.8 2.2\nEOD\n"), std::string::npos) << text.script;
  // IBOSS takes number 1 although SLEV stands before it in the rows; its second MSE, 0.0005,
  // becomes 0.5 with bars 0.45 to 0.55.
  EXPECT_NE(text.script.find("$series1 << EOD\n100 1 0.9 1.1\n200 0.5 0.45 0.55\nEOD\n"), std::string::npos);
  EXPECT_EQ(text.script.find("nan"), std::string::npos);
  EXPECT_EQ(text.script.find("inf"), std::string::npos);

  // On the time axis a time of 0 is left out too.
  const plot_script_text times =
      plot_script("out.png", {point("full", 50, 0.001, 0.0), point("uniform", 50, 0.002)}, plot_axis::time, "t design");
  EXPECT_EQ(times.left_out, std::vector<std::string>{"full (time 0 ms)"});
}

TEST(Plot, NothingToDrawOrAFailedPlotterLeavesNoFileBehind)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct failure_case {
    const char* what;
    std::vector<method_summary> rows;
    const char* program;
    const char* problem;
    // Tells a program that could not be started from one that ran and failed, so a caller can
    // treat the two differently.
    bool program_missing;
  };
  const failure_case cases[] = {
      {"no rows", {}, "gnuplot", "there is nothing to draw", false},
      {"no finite point", {point("uniform", 100, nan)}, "gnuplot", "no point has a positive finite MSE to draw", false},
      {"the plotter fails", {point("uniform", 100, 0.002)}, "false", "false failed", false},
      {"the plotter writes nothing", {point("uniform", 100, 0.002)}, "true", "true failed: it wrote nothing", false},
      {"no plotter", {point("uniform", 100, 0.002)}, "/nonexistent/gnuplot", "cannot run /nonexistent/gnuplot", true},
  };
  // The standard commands false and true stand in for a plotter: one exits with an error, the
  // other reports success without writing a file, so the exit status alone cannot be taken as
  // proof of a plot.
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_file folder;
    const std::string path = folder.directory() + "/plot.png";
    const plot_outcome fresh = draw_plot(path, c.program, c.rows, plot_axis::k, "t design");
    EXPECT_FALSE(fresh.drawn);
    // rfind from position 0 tests for a prefix; the message may go on after it.
    EXPECT_EQ(fresh.problem.rfind(c.problem, 0), 0u) << fresh.problem;
    EXPECT_EQ(fresh.program_missing, c.program_missing);
    // data.txt comes with the temporary folder; anything beside it would be a leftover of the
    // failed drawing.
    EXPECT_EQ(files_in(folder.directory()), std::vector<std::string>{"data.txt"});

    // A plot already there stays as it was.
    { std::ofstream(path) << "an earlier plot"; }
    draw_plot(path, c.program, c.rows, plot_axis::k, "t design");
    std::ifstream earlier(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier plot");
    EXPECT_EQ(files_in(folder.directory()).size(), 2u);
  }
}

TEST(Plot, AnAxisOfLessThanADecadeGetsSeveralLabelledTicks)
{
  struct tics_case {
    const char* what;
    std::vector<method_summary> rows;
    plot_axis axis;
    const char* tics;  // the line expected of "set xtics" or "set ytics", "" for none
  };
  // Both values are 0.002, so the same point sits at 2 on the time axis in ms and at 2 on the MSE
  // axis in thousandths.
  const std::vector<method_summary> one_cell = {point("uniform", 50, 0.002, 0.002)};
  const tics_case cases[] = {
      // One point: the time axis from half to twice 2 ms; the MSE of 2 with bars of
      // 1.8 to 2.2, shown from 1.44 to 2.75.
      {"one cell's times", one_cell, plot_axis::time,
       "set xtics ('1' 1, '1.5' 1.5, '2' 2, '2.5' 2.5, '3' 3, '3.5' 3.5, '4' 4)\n"},
      {"its MSE", one_cell, plot_axis::time, "set ytics ('1.6' 1.6, '1.8' 1.8, '2' 2, '2.2' 2.2, '2.4' 2.4, '2.6' 2.6)\n"},
      {"a narrow MSE range", {point("uniform", 50, 0.02), point("uniform", 100, 0.03)}, plot_axis::k,
       "set ytics ('15' 15, '20' 20, '25' 25, '30' 30, '35' 35, '40' 40)\n"},
      {"the k swept", {point("uniform", 50, 0.02), point("uniform", 100, 0.03)}, plot_axis::k, "set xtics (50, 100)\n"},
      {"more than a decade", {point("uniform", 50, 0.002), point("uniform", 100, 0.2)}, plot_axis::k, ""},
  };
  for (const tics_case& c : cases) {
    const std::string script = plot_script("out.png", c.rows, c.axis, "t design").script;
    const std::string tics = c.tics;
    // Both commands are nine characters long, so the first nine of the expected line say which
    // axis to look up. With nothing expected, the MSE axis must have no tick line, which leaves
    // its ticks to gnuplot.
    const std::string axis = tics.empty() ? "set ytics" : tics.substr(0, 9);
    const std::size_t at = script.find(axis);
    if (tics.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.what << "\n" << script;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << script;
    // Takes the line up to and including its newline, so an extra tick at the end would fail the
    // comparison.
    EXPECT_EQ(script.substr(at, script.find('\n', at) + 1 - at), tics) << c.what;
  }
}

TEST(Plot, EveryOneOfThirteenMethodsHasItsOwnColourPointAndDash)
{
  std::vector<method_summary> rows;
  const std::vector<std::string> names = all_method_names();
  // Fewer names would make the uniqueness checks below too weak to cover thirteen methods.
  ASSERT_GE(names.size(), 13u);
  for (const std::string& name : names)
    for (int k : {100, 200}) rows.push_back(point(name, k, 0.001 * (1 + rows.size())));
  // The MSE grows with the number of rows made so far, 0.001, 0.002 and so on, so no point is
  // dropped and every method keeps its series.
  const std::string script = plot_script("out.svg", rows, plot_axis::k, "t design").script;
  const std::regex look("linecolor rgb '([^']*)' pointtype ([0-9]+) dashtype ([^ ]+) ");
  std::set<std::string> colours, points, dashes;
  int series = 0;
  for (std::sregex_iterator it(script.begin(), script.end(), look), end; it != end; ++it, ++series) {
    colours.insert((*it)[1]);
    points.insert((*it)[2]);
    dashes.insert((*it)[3]);
  }
  // Guards the pattern itself: if the wording of the style changed, the sets would be short
  // because nothing matched, not because styles repeat.
  EXPECT_EQ(series, static_cast<int>(names.size())) << script;
  // A set as large as the name list means no value was used twice, so colour, point or dash alone
  // is enough to tell two methods apart.
  EXPECT_EQ(colours.size(), names.size());
  EXPECT_EQ(points.size(), names.size());
  EXPECT_EQ(dashes.size(), names.size());
}

TEST(Plot, TheTitleNamesTheDataTheSizesAndTheReplications)
{
  struct title_case {
    std::vector<method_summary> rows;
    plot_axis axis;
    const char* title;
  };
  // A second cell of another size turns a number in the title into a range. The quantity on the
  // horizontal axis is left out of the sizes: k when plotting against k, n when plotting against
  // the rows.
  method_summary larger = point("uniform", 100, 0.002);
  larger.cell = {4000, 2000, 100};
  const title_case cases[] = {
      {{point("uniform", 50, 0.002), point("uniform", 100, 0.002)}, plot_axis::k,
       "set title 'Coefficient MSE against k: flights.csv, n = 1000, train = 500, 5 replications'\n"},
      {{point("uniform", 50, 0.002)}, plot_axis::time,
       "set title 'Coefficient MSE against fit time: flights.csv, n = 1000, train = 500, k = 50, 5 replications'\n"},
      {{point("uniform", 100, 0.002), larger}, plot_axis::rows,
       "set title 'Coefficient MSE against the rows n: flights.csv, train = 500 to 2000, k = 100, 5 replications'\n"},
      {{point("uniform", 50, 0.002), larger}, plot_axis::rows,
       "set title 'Coefficient MSE against the rows n: flights.csv, train = 500 to 2000, k = 50 to 100, 5 replications'\n"},
  };
  for (const title_case& c : cases) {
    const std::string script = plot_script("out.png", c.rows, c.axis, "flights.csv").script;
    EXPECT_NE(script.find(c.title), std::string::npos) << script;
  }
}

TEST(Plot, GnuplotDrawsTheFileInPlaceOfAnEarlierOne)
{
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is not installed";
  temp_file folder;
  // The quote and the space must survive being written into the script, and the upper-case ending
  // must still select PNG output.
  const std::string path = folder.directory() + "/it's a plot.PNG";
  { std::ofstream(path) << "an earlier plot"; }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const plot_outcome drawn = draw_plot(path, "gnuplot", {point("uniform", 50, 0.002), point("uniform", 100, nan)},
                                       plot_axis::k, "normal design");
  EXPECT_TRUE(drawn.drawn) << drawn.problem;
  EXPECT_EQ(drawn.left_out, "the plot leaves out uniform at k = 100 (MSE nan): a log axis shows only positive finite numbers");
  std::ifstream file(path, std::ios::binary);
  std::string head(8, '\0');
  file.read(head.data(), 8);
  // These eight bytes are the PNG signature, so the earlier text has really been replaced by an
  // image.
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(files_in(folder.directory()).size(), 2u);  // the data file and the plot, no partial one
  // The plot must be as readable to others as a file created in the ordinary way, not keep tighter
  // permissions from a temporary file.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::status(folder.path()).permissions() & std::filesystem::perms::others_read);
}
