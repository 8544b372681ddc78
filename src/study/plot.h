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
};

// Draws MSE x 1000 of every method against the axis (log-log, error bars of +-2
// standard errors) with gnuplot, run as `program` (looked up on PATH) with the script
// on its standard input, into `path`: PNG or SVG by the extension. The path and the
// names reach gnuplot only as quoted strings.
plot_outcome draw_plot(const std::string& path, const std::string& program, const std::vector<method_summary>& rows,
                       plot_axis axis);

// The script draw_plot hands to gnuplot.
std::string plot_script(const std::string& path, const std::vector<method_summary>& rows, plot_axis axis);

// Whether `path` ends in .png or .svg (in any letter case).
bool plot_format_known(const std::string& path);
