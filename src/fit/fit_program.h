#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "fit/data_fit.h"
#include "fit/fit_in_passes.h"
#include "io/read_plan.h"
#include "io/text_source.h"
#include "numerics/clock.h"

// subsample_fit's run: the data read, in memory or in passes, fitted, printed and
// written, over the fits of data_fit.h and fit_in_passes.h.

// The whole program: the data read, checked, fitted, printed on `out`, written to the
// CSV; a delimited data set that options.stream asks to stream, or that would not fit
// in memory, is read in passes instead (fit_in_passes), with the same output. Returns
// the exit status: 0; 1 for a data file or output failure; 2 for settings the data do
// not allow. `setting_name` names a setting in messages.
int run_fit(const fit_options& options, std::ostream& out, std::ostream& err,
            const std::function<std::string(std::string_view)>& setting_name = {},
            nanosecond_clock seed_clock = wall_clock_ns);

// subsample_fit's run on a data set read in passes (`reason` says why), by fit_in_passes
// over `make_rows`' stream: the fits printed on `out` and written to the CSV as those of
// a data set in memory. Returns the exit status as run_fit does; throws data_file_error.
int run_fit_in_passes(const fit_options& options, const text_source& source, const read_plan& plan,
                      const std::string& reason, std::ostream& out, std::ostream& err,
                      const std::function<std::string(std::string_view)>& setting_name, nanosecond_clock seed_clock,
                      const stream_maker& make_rows = {});
