#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cluster/process_group.h"
#include "io/read_plan.h"
#include "io/row_pass.h"
#include "io/row_stream.h"
#include "io/text_source.h"

// One text read by every process of a group, as one row stream whose passes give every
// process the same state, bit for bit, as a single process's pass of the whole text.
//
// What each process reads: the text's blocks (plan.block_bytes byte ranges of each part)
// split in rank order into runs of whole blocks of about equal bytes, across the parts
// of a directory as across one file, so that the processes share the bytes evenly
// whatever the parts' sizes. A run that begins inside a plain part seeks there; one
// inside a .gz part decompresses the part from its start and drops the bytes before.
//
// Row numbers: when the stream is made, one counting pass, each process over its
// blocks; the counts gathered give each its first row and the lines before its run.
//
// A pass: each process maps the units wholly inside its rows on its threads, keeping
// their partials in row order; the rows of the units it holds only some of (fragments)
// are gathered, and each such unit is mapped by the process that holds its first row;
// then every unit's partial is gathered in rank order, which is row order, and every
// process folds them all. Each process holds its pass's buffers, the partials of every
// unit (the work's partial a unit, times the units) and two fragments; it sends its
// partials and fragments to every other.
//
// A failure on any process (a fault of the text in its run, memory) ends the pass, or
// the making of the stream, on every process with the process_failure of the lowest
// rank that failed.

// The runs of blocks of each rank, per part (pass_options::blocks), of a text whose parts
// hold `part_bytes` bytes (their sizes as the sources tell them; a part longer than told
// is read to its end by the run that holds its last block told).
std::vector<std::vector<block_run>> split_blocks(const read_plan& plan, const std::vector<std::uint64_t>& part_bytes,
                                                 int ranks);

// The bytes of each part of a source, as it tells them.
std::vector<std::uint64_t> part_bytes(const text_source& source);

class cluster_row_stream final : public row_stream {
 public:
  // Runs the counting pass over this process's run of `blocks` (split_blocks' of its
  // rank), with every other process of `group`. `source` must outlive the stream.
  cluster_row_stream(process_group& group, const text_source& source, const read_plan& plan,
                     std::vector<block_run> blocks, int threads, const char* (*response_check)(double y) = nullptr);

  int p() const override { return share_->p(); }
  bool has_offset() const override { return share_->has_offset(); }
  bool repeatable() const override { return true; }
  const std::string& name() const override { return share_->name(); }
  std::int64_t known_rows() const override { return rows_; }
  std::int64_t pass_bytes() const override;
  std::vector<double> gather(std::vector<double> mine) const override;

  // The rows of the whole text, and those its passes leave out for a missing value.
  std::int64_t rows() const { return rows_; }
  std::int64_t dropped() const { return dropped_; }
  // This process's first row and rows.
  std::int64_t first_row() const { return first_row_; }
  std::int64_t own_rows() const { return own_rows_; }

 protected:
  stream_counts run_pass(pass_work& work, int pass, const std::string& name) override;

 private:
  void count(const text_source& source, const read_plan& plan, const char* (*response_check)(double));

  process_group& group_;
  const int p_;
  std::vector<block_run> blocks_;
  std::int64_t rows_ = 0;
  std::int64_t dropped_ = 0;
  std::int64_t first_row_ = 0;
  std::int64_t own_rows_ = 0;
  std::vector<std::int64_t> starts_;  // each rank's first row, and the rows after the last's
  std::uint64_t share_from_ = 0;      // the bytes of all parts before this rank's share, as its passes tell them
  std::uint64_t share_to_ = 0;        // and up to its end
  std::unique_ptr<row_stream> share_;  // this process's rows
  struct fragments;
  std::shared_ptr<fragments> fragments_;  // what the share's passes hand over
};
