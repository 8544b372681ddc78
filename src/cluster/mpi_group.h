#pragma once

#include <string>
#include <vector>

#include "cluster/process_group.h"

// The processes of MPI_COMM_WORLD as a process_group. MPI must be initialised; only the
// thread that calls all_gather talks to MPI.
class mpi_group final : public process_group {
 public:
  mpi_group();
  int rank() const override { return rank_; }
  int size() const override { return size_; }
  // Waits for the others without spinning, so that a process that is done leaves its
  // core to the threads of another on the same machine; any size of message.
  std::vector<std::string> all_gather(const std::string& mine) override;

 private:
  int rank_ = 0;
  int size_ = 1;
};
