/*
 * Checks both ways of sharing work among threads, chunks of one item range and whole ordered
 * sequences, by recording what each call receives and comparing it with the plain serial result.
 */
#include "numerics/shares.h"

#include <gtest/gtest.h>

#include <vector>

// Every item once, in chunks that cover 0 .. count-1 exactly, on any number of threads.
TEST(Shares, ChunksCoverEveryItemOnce)
{
  struct shape {
    std::size_t count, chunk;
    int threads;
  };
  for (const shape& s : {shape{0, 4, 3}, shape{1, 4, 3}, shape{1000, 7, 1}, shape{1000, 7, 5}, shape{1000, 2000, 8}}) {
    std::vector<int> seen(s.count, 0);
    const int workers = chunk_workers(s.count, s.threads, s.chunk);
    run_in_chunks(s.count, s.threads, s.chunk, [&](int worker, std::size_t first, std::size_t last) {
      EXPECT_LT(worker, workers);
      EXPECT_LE(last - first, s.chunk);
      // Chunks that do not overlap let threads count here without a lock; a repeated item would
      // give 2 and a skipped one 0.
      for (std::size_t i = first; i < last; ++i) ++seen[i];
    });
    EXPECT_EQ(seen, std::vector<int>(s.count, 1)) << s.count << " items, " << s.threads << " threads";
  }
}

// Each sequence's steps once each and in order, whichever thread takes them.
TEST(Shares, SequencesRunEveryStepOnceInOrder)
{
  struct shape {
    int sequences, steps, threads;
  };
  for (const shape& s : {shape{1, 50, 4}, shape{5, 200, 3}, shape{30, 40, 8}, shape{3, 0, 2}, shape{4, 10, 1}}) {
    std::vector<std::vector<int>> done(s.sequences);
    run_sequences(s.sequences, s.steps, s.threads, [&](int worker, int sequence, int step) {
      EXPECT_GE(worker, 0);
      EXPECT_LT(worker, s.threads);
      // No lock guards this list, so run_sequences must not run two steps of one sequence at the
      // same time.
      done[sequence].push_back(step);
    });
    std::vector<int> all_steps(s.steps);
    for (int k = 0; k < s.steps; ++k) all_steps[k] = k;
    for (int q = 0; q < s.sequences; ++q) EXPECT_EQ(done[q], all_steps) << "sequence " << q;
  }
}
