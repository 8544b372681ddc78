#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <latch>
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

// Runs work(w) for w = 0 .. workers-1 at once, one thread each, the calling thread
// taking worker 0: for work whose workers wait for each other (at a barrier), so that
// every one of them must run. They start only once every thread exists; when one
// cannot be made, nothing runs and false is returned, so that the caller does the
// work another way. `work` must not throw.
template <class Work>
bool run_together(int workers, Work&& work)
{
  std::atomic<bool> cancelled{false};
  std::latch go(1);
  std::vector<std::jthread> helpers;
  try {
    for (int w = 1; w < workers; ++w) helpers.emplace_back([&, w] {
      go.wait();
      if (!cancelled.load()) work(w);
    });
  } catch (const std::system_error&) {
    cancelled = true;
    go.count_down();
    return false;
  }
  go.count_down();
  work(0);
  return true;
}
