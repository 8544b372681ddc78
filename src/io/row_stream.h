#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/read_plan.h"
#include "io/row_pass.h"
#include "io/text_source.h"
#include "numerics/data.h"

// A data set read in passes, never held: a text read again on every pass, rows in
// memory, or rows made on the fly. A pass cuts the rows into units of rows_a_unit rows
// by row number (the last one shorter), whatever the text's blocks, parts or threads,
// hands each unit to a work on the pass's threads, and folds what the units gave in row
// order on one thread. So a result built from the units' partials, folded in order,
// has the same bits from a file, its .gz, a directory of its parts or the same rows in
// memory, on any number of threads.

// The rows of a unit.
inline constexpr int rows_a_unit = 1024;

// The unit of row `row`, and the first row of unit u.
inline std::int64_t unit_of(std::int64_t row) { return row / rows_a_unit; }
inline std::int64_t unit_start(std::int64_t unit) { return unit * rows_a_unit; }

// One unit as a work sees it.
struct row_unit {
  std::int64_t first_row = 0;      // the data set's number of its first row, from 0
  const the_Data* rows = nullptr;  // its rows: rows->n of them, the predictors without the offset
  const double* offset = nullptr;  // their offsets (rows->n values), or null for a data set without one
  int worker = 0;                  // the thread running it, 0 .. workers-1, for scratch of the work's own
};

// What a pass does with the rows.
class pass_work {
 public:
  virtual ~pass_work() = default;
  // Called once, before any unit, with the number of workers the pass runs.
  virtual void start(int workers) { (void)workers; }
  // One unit, on any worker, at the same time as other units: what is to be combined
  // in row order goes into `partial` (empty on entry, its capacity kept between units).
  // Must not throw.
  virtual void map(const row_unit& unit, std::vector<double>& partial) = 0;
  // The units' partials in row order, one at a time: unit u's after every earlier
  // unit's. Runs on one thread at a time, between or beside maps; keep it short.
  virtual void fold(std::int64_t first_row, std::int64_t rows, const std::vector<double>& partial)
  {
    (void)first_row;
    (void)rows;
    (void)partial;
  }
};

// What a pass saw.
struct stream_counts {
  std::int64_t rows = 0;     // the rows handed to the work
  std::int64_t dropped = 0;  // rows left out for a missing or infinite value, in this pass
};

// Told as a pass goes on: its number (from 1), its name, the bytes read and their total
// (0: unknown). Null: nothing is told.
using pass_observer = std::function<void(int pass, const std::string& name, std::uint64_t read, std::uint64_t total)>;

class row_stream {
 public:
  virtual ~row_stream() = default;
  // The predictors (the offset column not counted) and whether the rows have offsets.
  virtual int p() const = 0;
  virtual bool has_offset() const = 0;
  // Whether the rows can be read more than once (standard input cannot).
  virtual bool repeatable() const = 0;
  // The data set's name, for messages.
  virtual const std::string& name() const = 0;
  // The bytes a pass holds besides its work's: its read buffers and units, with the
  // units' partials where each holds at most a unit's rows' worth of values.
  virtual std::int64_t pass_bytes() const = 0;
  // One pass over every row by `work`, named `name` for the observer. Throws
  // data_file_error for a fault of the text, and whatever the work's fold throws. A
  // text's pass also throws data_file_error, naming the file, when the text is not
  // what its first pass read: a file's size, modification time or inode not what they
  // were when its source was made, or other counts of rows.
  stream_counts pass(pass_work& work, const std::string& name);
  // What every process of a fit across processes holds of `mine`, concatenated in rank
  // order: a step whose workers keep results of their own (rows by tag, draws) merges
  // them through it after a pass. A stream of one process gives `mine` back.
  virtual std::vector<double> gather(std::vector<double> mine) const { return mine; }
  // The rows every pass hands to its work (of every process), when they are known
  // before the pass: rows in memory, or a text whose rows an earlier pass or a count
  // found; -1 when they are not.
  virtual std::int64_t known_rows() const { return -1; }
  // The passes made so far.
  int passes() const { return passes_; }
  void observe(pass_observer observer) { observer_ = std::move(observer); }

 protected:
  virtual stream_counts run_pass(pass_work& work, int pass, const std::string& name) = 0;
  const pass_observer& observer() const { return observer_; }

 private:
  int passes_ = 0;
  pass_observer observer_;
};

// A delimited text by its settled plan, on `threads` threads; responses checked by
// `response_check` as they are read (null: any number).
std::unique_ptr<row_stream> text_row_stream(const text_source& source, const read_plan& plan, int threads,
                                            const char* (*response_check)(double y) = nullptr);

// A process's share of a text read across processes: the blocks of each part it reads
// (pass_options::blocks), the number of its first row, and whether its rows end the
// data set. Its passes map and fold the units wholly inside its rows; the rows of a unit
// it holds only some of (the one its first row is inside, when that is no unit's start,
// and its last, unless its rows end the data set) go to `fragment` instead: at most
// twice a pass, on any of its threads, each call with rows of its own. `rows` and
// `dropped`, when counted before (rows >= 0), are what every pass must find.
struct text_share {
  std::vector<block_run> blocks;
  std::int64_t first_row = 0;
  bool ends_data = true;
  std::int64_t rows = -1;
  std::int64_t dropped = 0;
  std::function<void(std::int64_t first_row, const the_Data& rows, const std::vector<double>& offset)> fragment;
};
std::unique_ptr<row_stream> text_share_stream(const text_source& source, const read_plan& plan, int threads,
                                              const char* (*response_check)(double y), text_share share);

// Rows made by `fill(first_row, into, offset)`, which writes rows first_row ..
// first_row + into.n - 1 into `into` (and their offsets into `offset` when the stream
// has them), on `threads` threads at once: rows in memory, or made on the fly.
using row_filler = std::function<void(std::int64_t first_row, the_Data& into, double* offset)>;
std::unique_ptr<row_stream> function_row_stream(std::int64_t rows, int p, bool has_offset, row_filler fill,
                                                int threads, std::string name);

// The bytes a pass of rows made by a function, or of rows in memory, holds besides its
// work's, for p predictors on `threads` threads.
std::int64_t function_stream_pass_bytes(int p, int threads);

// The rows of a data set in memory (and their offsets, data.n values, or empty), which
// must outlive the stream.
std::unique_ptr<row_stream> memory_row_stream(const the_Data& data, const std::vector<double>& offset, int threads,
                                              std::string name);
// The same with the offsets an array of data.n values, or null for none.
std::unique_ptr<row_stream> memory_row_stream(const the_Data& data, const double* offset, int threads,
                                              std::string name);
