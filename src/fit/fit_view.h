#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/row_stream.h"

// A row stream as one method's fit reads it, in memory or in passes over a text: the
// fit in memory and the fit in passes read their rows through this one view.

// What a pass of a fit saw: its number, its counts, and the responses' range in its
// first pass.
struct pass_seen {
  int pass;
  stream_counts counts;
  double low, high;
};

// The stream as one method's fit reads it: its passes numbered from 1 for the progress
// bar, `keep_going` asked before each, each told to `ended` once it is over. With
// `shift`, a Gaussian fit with an offset sees y - offset and no offset.
class fit_view final : public row_stream {
 public:
  fit_view(row_stream& rows, bool shift, int threads, const std::function<bool()>* keep_going,
           std::function<void(const pass_seen&)> ended)
      : rows_(rows), shift_(shift), threads_(threads), keep_going_(keep_going), ended_(std::move(ended))
  {
  }

  int p() const override { return rows_.p(); }
  bool has_offset() const override { return rows_.has_offset() && !shift_; }
  bool repeatable() const override { return rows_.repeatable(); }
  const std::string& name() const override { return rows_.name(); }
  std::int64_t known_rows() const override { return rows_.known_rows(); }
  std::vector<double> gather(std::vector<double> mine) const override { return rows_.gather(std::move(mine)); }
  std::int64_t pass_bytes() const override
  {
    return rows_.pass_bytes() + (shift_ ? std::int64_t{threads_} * rows_a_unit * (rows_.p() + 1) * 8 : 0);
  }

 protected:
  stream_counts run_pass(pass_work& work, int pass, const std::string& name) override;

 private:
  row_stream& rows_;
  const bool shift_;
  const int threads_;
  const std::function<bool()>* keep_going_;
  std::function<void(const pass_seen&)> ended_;
};

// `rows` as a fit reads it, `keep_going` (none: nothing) asked before each pass, so
// that a long fit can be stopped between passes (computation_interrupted).
std::unique_ptr<row_stream> asking_stream(row_stream& rows, const std::function<bool()>* keep_going);
