#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The processes of a run across processes, as the layers above MPI see them: each its
// rank, and one collective step. No MPI here (cluster/mpi_group.h has it), so that a
// test can run a group of threads.
class process_group {
 public:
  virtual ~process_group() = default;
  virtual int rank() const = 0;
  virtual int size() const = 0;
  // What every process gave, in rank order. Every process of the group calls it at the
  // same point, on one thread of its own.
  virtual std::vector<std::string> all_gather(const std::string& mine) = 0;
};

// A process's failure, named: "rank 2: data.csv:120: ...".
class process_failure : public std::runtime_error {
 public:
  process_failure(int rank, const std::string& reason)
      : std::runtime_error("rank " + std::to_string(rank) + ": " + reason), rank_(rank)
  {
  }
  int rank() const { return rank_; }

 private:
  int rank_;
};

// Every process's `failure` ("" when it has none) gathered: when any failed, every
// process throws the process_failure of the lowest rank that did.
void agree_on_failure(process_group& group, const std::string& failure);

// The line that says the threads of a process share fewer cores than `threads` asks,
// for `program` ("subsample_fit"): the process of fewest cores (`cores`, one a process
// in rank order), which mpirun's default binding gives; "" when every process has
// enough. mpirun with --bind-to none lets them use more.
std::string binding_warning(const std::string& program, int threads, const std::vector<int>& cores);

// The cores each process of the group may run on, in rank order.
std::vector<int> cores_of_group(process_group& group);
