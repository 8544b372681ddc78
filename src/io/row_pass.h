#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "io/read_plan.h"
#include "io/text_source.h"

// A pass over a data set's text: the blocks of each part in turn, parsed on the pass's
// threads by the plan and handed to a sink in order. A block is the lines that start in
// one range [b * plan.block_bytes, (b + 1) * plan.block_bytes) of a part's bytes (the
// data's lines only, none of the header's), so that the blocks, their rows and their
// order are fixed by the data and the plan, whatever the threads. A range in which no
// line starts, or whose lines are all blank or dropped, gives no block. Faults throw
// data_file_error "PART:LINE: ...", the first of the text.

// Rows of a block as parsed: each row's response in y, its predictors (the plan's p,
// the offset column last when there is one) in x, row after row.
struct row_piece {
  const double* y = nullptr;
  const double* x = nullptr;
  std::int64_t rows = 0;
};

struct row_block {
  std::size_t part = 0;         // of the source
  std::int64_t range = 0;       // the byte range of the part its lines start in
  std::int64_t first_row = 0;   // the number of its first row in the data set, from 0
  std::int64_t rows = 0;        // rows it holds, those dropped for a missing value left out
  std::int64_t first_line = 0;  // the 1-based line of the part it begins at
  // Its rows in row order, in pieces: how many depends on the threads, the rows do not.
  std::span<const row_piece> pieces;
};

// Where a pass puts its blocks' rows. open_block is called on one thread in block
// order; then the tasks it asks for run on the pass's threads, at the same time as each
// other and as the next block's parsing, early ones handed out before that block's
// parse tasks and late ones after. Every task of a block ends before the next block's
// open_block; the pieces are valid until then.
class row_sink {
 public:
  struct tasks {
    std::size_t early = 0;
    std::size_t late = 0;
  };
  virtual ~row_sink() = default;
  virtual tasks open_block(const row_block& block) = 0;
  // Task `task` of block's: below early the early tasks, then the late ones.
  virtual void run_task(const row_block& block, std::size_t task) = 0;
};

// The blocks of one part a pass reads: those of the ranges first .. last (block_of's
// numbers; last past the part's end reads it to its end). A run from a range after the
// part's data start begins at the first line that starts in it: a plain file is read
// from there, a .gz one decompressed from its start and the bytes before dropped
// unparsed. Its lines are numbered from `first_line`, or, when that is 0, from the
// part's first data line as though the run began there (a process that does not know
// how many lines come before its run).
struct block_run {
  std::int64_t first = 0;
  std::int64_t last = -1;  // below first: none of the part
  std::int64_t first_line = 0;
};

struct pass_options {
  int threads = 1;             // one reads ahead, the others parse
  std::int64_t first_row = 0;  // the number of the first row, when the parts follow rows read elsewhere
  // Per part, the blocks to read (a process's share of the text); empty: every block.
  // A pass of some blocks may find no row, which is no fault then: others hold them.
  std::vector<block_run> blocks;
  // Why a response value cannot be used ("is not 0 or 1, ..."), or null: a row whose
  // response it refuses is an error naming its line and value.
  const char* (*response_check)(double y) = nullptr;
  // Told the bytes read so far of `total` (0: unknown) after each block, on the reading
  // thread; null: nothing is told.
  std::function<void(std::uint64_t read, std::uint64_t total)> progress;
  // Only the rows counted, their values neither read nor handed over (the sink's blocks
  // have no pieces): for a plan that drops no row, where a line that is not blank is a
  // row; a fault of a value is then found by a later pass.
  bool count_only = false;
  // Compressed parts read whole are decompressed ahead on threads of their own, a part
  // each, holding at most these bytes of their text at once (and no more than a quarter
  // of the memory the system can still give); 0: each is decompressed as it is read.
  std::uint64_t decompress_ahead_bytes = std::uint64_t{256} << 20;
};

// What a pass saw.
// Missing values are dropped by the plan, the same way in every pass: each pass counts
// them alike, and a caller of several passes takes the count of one.
struct pass_counts {
  std::int64_t rows = 0;     // handed to the sink
  std::int64_t dropped = 0;  // left out for a missing or infinite value under drop_missing
  std::int64_t blocks = 0;
  std::vector<std::int64_t> lines;  // per part, the lines of the blocks read: blank and dropped ones too
};

// One pass over every part of `source` by `plan`, handing the rows to `sink`.
pass_counts read_rows(const text_source& source, const read_plan& plan, row_sink& sink, const pass_options& options);
