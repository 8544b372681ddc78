/*
 * Shares one string per process with all of them in two stages: the lengths first, then the bytes,
 * by broadcasts from each rank in turn. The lengths must come first because a rank has to size its
 * buffer before it can join a broadcast. Rank and size are read once, in the constructor, so MPI
 * must be initialised before that.
 */
#include "cluster/mpi_group.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

mpi_group::mpi_group()
{
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

std::vector<std::string> mpi_group::all_gather(const std::string& mine)
{
  // The sizes first, waited for by polling: the others may still be reading.
  long long size = static_cast<long long>(mine.size());
  std::vector<long long> sizes(static_cast<std::size_t>(size_));
  MPI_Request request;
  MPI_Iallgather(&size, 1, MPI_LONG_LONG, sizes.data(), 1, MPI_LONG_LONG, MPI_COMM_WORLD, &request);
  for (int done = 0;;) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Then each rank's bytes from it, in pieces an int counts.
  constexpr long long piece = 1 << 30;
  std::vector<std::string> all(static_cast<std::size_t>(size_));
  for (int root = 0; root < size_; ++root) {
    std::string& bytes = all[static_cast<std::size_t>(root)];
    if (root == rank_)
      bytes = mine;
    else
      bytes.resize(static_cast<std::size_t>(sizes[static_cast<std::size_t>(root)]));
    // Every rank derives the same pieces from the gathered sizes, so the broadcasts match: 2^30 +
    // 5 bytes go as 2^30 and then 5, and an empty string takes no call at all.
    for (long long at = 0; at < static_cast<long long>(bytes.size()); at += piece) {
      const int count = static_cast<int>(std::min<long long>(piece, static_cast<long long>(bytes.size()) - at));
      MPI_Bcast(bytes.data() + at, count, MPI_CHAR, root, MPI_COMM_WORLD);
    }
  }
  return all;
}
