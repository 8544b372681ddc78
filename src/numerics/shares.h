#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// The shares that run_in_shares makes of `count` items: as many as `threads` allows
// while each holds at least `grain` items, and always at least one.
inline std::size_t share_count(std::size_t count, int threads, std::size_t grain)
{
  return std::clamp<std::size_t>(count / std::max<std::size_t>(grain, 1), 1, static_cast<std::size_t>(std::max(threads, 1)));
}

// Share s of `count` items in `shares` shares: [share_start(s), share_start(s + 1)).
inline std::size_t share_start(std::size_t count, std::size_t shares, std::size_t s) { return count * s / shares; }

// Runs work(share, first, last) over consecutive shares [first, last) of the items
// 0 .. count-1 (share_count of them), one thread a share, the calling thread taking
// share 0. Returns the number of shares. `work` must not throw: a worker has nowhere
// to report to.
template <class Work>
std::size_t run_in_shares(std::size_t count, int threads, std::size_t grain, Work&& work)
{
  const std::size_t shares = share_count(count, threads, grain);
  auto run = [&](std::size_t s) { work(s, share_start(count, shares, s), share_start(count, shares, s + 1)); };
  {
    std::vector<std::jthread> helpers;
    std::size_t started = 1;
    try {
      helpers.reserve(shares - 1);
      for (; started < shares; ++started) helpers.emplace_back(run, started);
    } catch (const std::system_error&) {
      // No thread for the rest: this one does them.
    }
    for (std::size_t s = started; s < shares; ++s) run(s);
    run(0);
  }
  return shares;
}

// The threads run_in_chunks uses for `count` items in chunks of `chunk`: one a chunk,
// at most `threads`, at least one.
inline int chunk_workers(std::size_t count, int threads, std::size_t chunk)
{
  return static_cast<int>(share_count((count + std::max<std::size_t>(chunk, 1) - 1) / std::max<std::size_t>(chunk, 1),
                                      threads, 1));
}

// Runs work(worker, first, last) over consecutive chunks [first, last) of the items
// 0 .. count-1, `chunk` items each (the last one shorter), on chunk_workers threads:
// each thread takes the next chunk not taken yet, so that a thread held up by the rest
// of the machine leaves its share to the others. `worker` (0 .. chunk_workers-1) names
// the thread, for scratch of its own. For work whose items give results of their own,
// which any order of the chunks leaves the same. `work` must not throw.
template <class Work>
void run_in_chunks(std::size_t count, int threads, std::size_t chunk, Work&& work)
{
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  std::atomic<std::size_t> next{0};
  run_in_shares(chunks, threads, 1, [&](std::size_t worker, std::size_t, std::size_t) {
    for (std::size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1))
      work(static_cast<int>(worker), c * chunk, std::min(count, (c + 1) * chunk));
  });
}

// Runs step(worker, sequence, step) for the steps 0 .. steps-1 of each of `sequences`
// sequences, on up to `threads` threads: the steps of one sequence in order and one at
// a time, each seeing what the earlier ones wrote; the steps of different sequences
// independent. A free thread takes the next step of the sequence furthest behind that
// no thread holds, so that the sequences pass through their steps together (what one
// step reads stays in cache for the others), and a thread held up by the rest of the
// machine holds up only the sequence it has. `worker` (0 .. threads-1) names the
// thread, for scratch of its own. `step` must not throw.
template <class Step>
void run_sequences(int sequences, int steps, int threads, Step&& step)
{
  struct alignas(64) progress {
    std::atomic<int> next{0};       // the sequence's next step
    std::atomic<bool> held{false};  // whether a thread has it
  };
  const std::unique_ptr<progress[]> state(new progress[static_cast<std::size_t>(std::max(sequences, 0))]);
  const int workers = std::clamp(threads, 1, std::max(sequences, 1));
  run_in_shares(static_cast<std::size_t>(workers), workers, 1, [&](std::size_t worker, std::size_t, std::size_t) {
    for (;;) {
      int chosen = -1;
      int behind = steps;
      for (int q = 0; q < sequences; ++q) {
        const int next = state[q].next.load(std::memory_order_relaxed);
        if (next < behind && !state[q].held.load(std::memory_order_relaxed)) {
          behind = next;
          chosen = q;
        }
      }
      // Every sequence is done or held: whoever holds one takes it on to its end.
      if (chosen < 0) return;
      bool free = false;
      if (!state[chosen].held.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
      const int next = state[chosen].next.load(std::memory_order_relaxed);
      if (next < steps) {
        step(static_cast<int>(worker), chosen, next);
        state[chosen].next.store(next + 1, std::memory_order_relaxed);
      }
      state[chosen].held.store(false, std::memory_order_release);
    }
  });
}
