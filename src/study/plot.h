#pragma once

#include <string>
#include <vector>

#include "study/summary.h"

// What the x axis of a sweep's plot shows: k when k is swept, the rows when the rows
// are swept, and each method's mean fit time when there is one cell.
enum class plot_axis { k, rows, time };

struct plot_outcome {
  bool drawn = false;           // the file is written
  bool program_missing = false; // the plotting program could not be started
  std::string problem;          // what went wrong, when not drawn
  std::string left_out;         // a sentence naming the points a log axis cannot show; "" for none
};

// The script for gnuplot and the points it leaves out: a point whose MSE (or, on the
// time axis, whose time) is not a positive finite number, "SLEV at k = 1000 (MSE nan)".
struct plot_script_text {
  std::string script;
  std::vector<std::string> left_out;
  bool empty = true;  // no point to draw
};

// Draws MSE x 1000 of every method against the axis (log-log, error bars of +-2
// standard errors) with gnuplot, run as `program` (looked up on PATH) with the script
// on its standard input, into `path`: PNG or SVG by the extension. The title names
// `data` (a design or a file), the sizes and the replications. gnuplot writes a
// byte_sink's partial file beside `path`, put in place only when complete, so that a
// failure leaves an earlier file as it was and no partial file behind; with nothing to
// draw gnuplot is not run. The path and the
// names reach gnuplot only as quoted strings.
plot_outcome draw_plot(const std::string& path, const std::string& program, const std::vector<method_summary>& rows,
                       plot_axis axis, const std::string& data);

// The script draw_plot hands to gnuplot, writing to `path`.
plot_script_text plot_script(const std::string& path, const std::vector<method_summary>& rows, plot_axis axis,
                             const std::string& data);

// Whether `path` ends in .png or .svg (in any letter case).
bool plot_format_known(const std::string& path);
