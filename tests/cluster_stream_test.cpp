/*
 * Checks that a row stream shared among the ranks of a group leaves each rank with exactly what a
 * single stream reads from the same text. One program plays the whole group: on_every_rank starts
 * a thread per rank, each opens the files itself and builds a cluster stream over its own run of
 * blocks, and the ranks trade messages through a shared hub. The tests look at the split of
 * blocks, at results bit for bit, and at the message each rank stops with when a row is bad or a
 * file grows. The hub pairs calls by arrival alone, so the ranks must gather equally often and in
 * the same order.
 */
#include "cluster/cluster_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "estimators/stream_steps.h"
#include "stream_support.h"

using test_support::bits;
using test_support::stream_fixture;

namespace {

// A group of threads standing for processes: all_gather meets at a barrier.
class thread_hub {
 public:
  // The number of slots is also the number of arrivals that ends a round, so a hub made for more
  // ranks than call it would keep its callers waiting.
  explicit thread_hub(int ranks) : given_(static_cast<std::size_t>(ranks)) {}
  std::vector<std::string> all_gather(int rank, const std::string& mine)
  {
    std::unique_lock lock(mutex_);
    // Taken under the lock before arriving, so that a waiting rank can tell the end of its own
    // round from a spurious wake-up.
    const long long round = round_;
    given_[static_cast<std::size_t>(rank)] = mine;
    if (++arrived_ == static_cast<int>(given_.size())) {
      gathered_ = std::move(given_);
      // Sized from gathered_, because a vector that was moved from no longer has a length to rely
      // on; the slots must exist before the next round writes to them.
      given_.assign(gathered_.size(), {});
      arrived_ = 0;
      ++round_;
      all_here_.notify_all();
    } else {
      // There is no time limit and no way out: a rank that leaves without gathering would hold the
      // others here for good.
      all_here_.wait(lock, [&] { return round_ != round; });
    }
    return gathered_;  // no rank gathers again before every rank has taken it
  }
  // Reads without the lock. The length of given_ changes only when the last rank arrives, and by
  // then the others are waiting inside all_gather.
  int size() const { return static_cast<int>(given_.size()); }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  std::vector<std::string> given_, gathered_;
  int arrived_ = 0;
  long long round_ = 0;
};

// Gives one rank's view of the hub. It holds the hub by reference, so the hub must outlive it.
class thread_group final : public process_group {
 public:
  thread_group(thread_hub& hub, int rank) : hub_(hub), rank_(rank) {}
  int rank() const override { return rank_; }
  int size() const override { return hub_.size(); }
  std::vector<std::string> all_gather(const std::string& mine) override { return hub_.all_gather(rank_, mine); }

 private:
  thread_hub& hub_;
  const int rank_;
};

// `step` run on a cluster stream of the fixture's text `kind` on every rank of a group
// of `ranks` threads, each rank on `threads` threads: what each rank gave, or the
// message of what it threw.
template <class Step>
auto on_every_rank(const stream_fixture& f, int kind, int ranks, int threads, Step step)
{
  using result = decltype(step(std::declval<row_stream&>()));
  // Declared before the threads, as are the vectors below: if starting a thread throws, the
  // threads already running are joined before what they use is destroyed.
  thread_hub hub(ranks);
  // One slot per rank, so the threads write without a lock. This needs a result type that can be
  // default-constructed, and a rank that threw leaves its slot in that state.
  std::vector<result> results(static_cast<std::size_t>(ranks));
  std::vector<std::string> failures(static_cast<std::size_t>(ranks));
  const auto runs = split_blocks(f.plan(kind), part_bytes(f.source(kind)), ranks);
  std::vector<std::jthread> processes;
  for (int rank = 0; rank < ranks; ++rank)
    processes.emplace_back([&, rank] {
      thread_group group(hub, rank);
      try {
        // Each process opens the parts the plan names, as another machine would.
        std::vector<std::string> paths;
        for (const read_part& part : f.plan(kind).parts) paths.push_back(part.name);
        const text_source source = text_source::of_paths(paths);
        cluster_row_stream stream(group, source, f.plan(kind), runs[static_cast<std::size_t>(rank)], threads,
                                  f.options().response_check);
        results[static_cast<std::size_t>(rank)] = step(stream);
      } catch (const std::exception& e) {
        // An exception that left the thread's function would end the whole test program, so it is
        // kept as text; an empty text means the rank finished.
        failures[static_cast<std::size_t>(rank)] = e.what();
      }
    });
  // Destroying a jthread joins it, so both vectors are complete before they are copied into the
  // pair.
  processes.clear();
  return std::make_pair(results, failures);
}

// Rows "y,a,b,c,o" of many digits, some with a missing value.
std::string table_text(int rows)
{
  std::string text = "y,a,b,c,o\n";
  // Rows 5, 28, 51 and so on carry "NA" in column b, so even a table of 10 rows has one to drop.
  for (int i = 0; i < rows; ++i)
    text += std::to_string(std::sin(i * 0.37) * 11) + "," + std::to_string(1.0 / (i + 3)) + "," +
            (i % 23 == 5 ? "NA" : std::to_string(i % 9 - 4.5)) + "," + std::to_string(std::cos(i * 1e-3)) + "," +
            std::to_string(i % 7 * 0.125) + "\n";
  return text;
}

// Without an offset, column "o" is still in the text but is named by no option.
delimited_options columns(bool offset)
{
  delimited_options o;
  o.response = "y";
  o.predictors = {"a", "b", "c"};
  if (offset) o.offset = "o";
  o.drop_missing = true;
  return o;
}

// Each unit's first row, rows and a sum of its values (offsets too), in fold order.
class recording_work final : public pass_work {
 public:
  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    // Each column has its own weight, so values read into the wrong column change the sum: y
    // counts once, three predictors 2, 3 and 4 times, the offset 7 times. A row of five ones gives
    // 17.
    double sum = 0.0;
    for (int i = 0; i < unit.rows->n; ++i) {
      sum += unit.rows->y[i];
      for (int j = 0; j < unit.rows->p; ++j) sum += unit.rows->X.entries[i * unit.rows->p + j] * (j + 2);
      if (unit.offset) sum += unit.offset[i] * 7;
    }
    partial = {sum};
  }
  void fold(std::int64_t first_row, std::int64_t rows, const std::vector<double>& partial) override
  {
    seen.push_back(first_row);
    seen.push_back(rows);
    // The sum's bit pattern is stored as an integer, so comparing two records is exact and a
    // difference in the last bit shows.
    seen.push_back(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(partial[0])));
  }
  std::vector<std::int64_t> seen;
};

// What the steps give on a stream, to compare bit for bit.
auto steps_of(row_stream& s)
{
  // Later steps run on the same stream after earlier ones, so this also covers repeated passes.
  // Every rank runs the same sequence, which the hub's pairing of calls needs.
  recording_work units;
  const stream_counts counts = s.pass(units, "units");
  const stream_gram g = gram_of_stream(s, "gram");
  const tagged_rows t = smallest_tags(s, "sample", 99, 300);
  // The size of y plus the row's first predictor. Column a is 1 / (i + 3) in table_text, so no
  // score is negative.
  const row_scores score = [](const row_unit& u, std::vector<double>& into) {
    for (int i = 0; i < u.rows->n; ++i) into[i] = std::fabs(u.rows->y[i]) + u.rows->X.entries[i * u.rows->p];
  };
  const stream_draws d = draw_from_stream(s, "total", "draws", score, 0.9, 500, 17);
  return std::make_tuple(units.seen, counts.rows, counts.dropped, bits(g.XtX.entries), bits(g.Xty), t.kept.rows,
                         bits(t.kept.data.X.entries), bits(t.kept.offset), d.kept.rows, bits(d.probability));
}

}  // namespace

TEST(ClusterStream, RanksShareTheBlocksInRunsOfAboutEqualBytes)
{
  // A row takes fewer than 50 bytes, so 2000 rows fill fewer than 100 blocks of 1000 bytes and a
  // group of 200 ranks must cope with empty runs.
  const stream_fixture f(table_text(2000), columns(false), 300, 1000);
  constexpr std::int64_t to_the_end = std::numeric_limits<std::int64_t>::max();
  for (int kind = 0; kind < stream_fixture::kinds; ++kind)
    for (int ranks : {1, 2, 3, 7, 200}) {
      SCOPED_TRACE(testing::Message() << stream_fixture::kind_name(kind) << ", " << ranks << " ranks");
      const read_plan& plan = f.plan(kind);
      const std::vector<std::uint64_t> sizes = part_bytes(f.source(kind));
      const auto runs = split_blocks(plan, sizes, ranks);
      ASSERT_EQ(runs.size(), static_cast<std::size_t>(ranks));
      std::uint64_t total = 0;
      for (std::size_t part = 0; part < plan.parts.size(); ++part) total += sizes[part] - plan.parts[part].data_offset;
      int last_rank = 0;  // the rank of the last run met: ranks follow each other in text order
      for (std::size_t part = 0; part < plan.parts.size(); ++part) {
        std::int64_t next = 0;
        for (int rank = 0; rank < ranks; ++rank) {
          const block_run& run = runs[static_cast<std::size_t>(rank)][part];
          // Both ends of a run are inclusive, so a last below first marks a rank with nothing in
          // this part.
          if (run.last < run.first) continue;
          EXPECT_EQ(run.first, next);
          EXPECT_GE(rank, last_rank);
          last_rank = rank;
          // The open end is kept as it is, since adding 1 to the largest 64-bit value would
          // overflow. Any later run in this part then fails the check that it starts at next.
          next = run.last == to_the_end ? to_the_end : run.last + 1;
        }
        EXPECT_EQ(next, to_the_end);
      }
      // Each rank's bytes within a block of an equal share.
      for (int rank = 0; rank < ranks; ++rank) {
        double bytes = 0;
        for (std::size_t part = 0; part < plan.parts.size(); ++part) {
          const block_run& run = runs[static_cast<std::size_t>(rank)][part];
          if (run.last < run.first) continue;
          // An open run is measured to the end of its part. With blocks of 1000 bytes, a run from
          // 2 to 4 spans bytes 2000 to 5000.
          const double end = run.last == to_the_end ? static_cast<double>(sizes[part])
                                                    : static_cast<double>(run.last + 1) * plan.block_bytes;
          // Block 0 starts at byte 0 of the part, but the bytes before data_offset are left out,
          // as they are in total.
          const double start = std::max<double>(static_cast<double>(run.first) * plan.block_bytes,
                                                static_cast<double>(plan.parts[part].data_offset));
          bytes += end - start;
        }
        EXPECT_NEAR(bytes, static_cast<double>(total) / ranks, 2.0 * plan.block_bytes);
      }
    }
}

TEST(ClusterStream, EveryRankEndsEachPassWithTheStateOfOneProcess)
{
  // Units split among ranks, ranks inside one unit, ranks without rows; with offsets.
  struct stream_case {
    int rows;
    std::size_t block_bytes;
    bool offset;
  };
  // Ten rows come to less than 4096 bytes, so a single file of them is one block; blocks of 64
  // bytes hold little more than a row, so rows straddle their borders.
  for (const stream_case& c : {stream_case{3000, 2000, false}, stream_case{3000, 700, true},
                               stream_case{1500, 2000, true}, stream_case{40, 64, false},
                               stream_case{10, 4096, true}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, blocks of " << c.block_bytes << ", offset " << c.offset);
    const stream_fixture f(table_text(c.rows), columns(c.offset), 700, c.block_bytes);
    // The reference is one stream of kind 0 on one thread, and the other kinds are held to it too,
    // so the form of the input may not change a bit.
    const auto expected = steps_of(*f.stream(0, 1));
    for (int kind = 0; kind < stream_fixture::kinds; ++kind)
      for (int ranks : {1, 2, 3, 5})
        for (int threads : {1, 3}) {
          SCOPED_TRACE(testing::Message() << stream_fixture::kind_name(kind) << ", " << ranks << " ranks, " << threads
                                          << " threads");
          const auto [results, failures] = on_every_rank(f, kind, ranks, threads, steps_of);
          for (int rank = 0; rank < ranks; ++rank) {
            EXPECT_EQ(failures[static_cast<std::size_t>(rank)], "");
            EXPECT_EQ(results[static_cast<std::size_t>(rank)], expected) << "rank " << rank;
          }
        }
  }
}

TEST(ClusterStream, ARanksFaultStopsEveryRankNamingItAndTheLine)
{
  std::string text = table_text(3000);
  // Puts an x in place of the first character of the row after the nine-tenths point, so its y is
  // no number. That point lies in the last third of the text, the share of rank 2 of 3.
  text.replace(text.find('\n', text.size() * 9 / 10) + 1, 1, "x");
  const stream_fixture f(text, columns(false), 700, 2000);
  for (int kind = 0; kind < stream_fixture::kinds; ++kind) {
    SCOPED_TRACE(stream_fixture::kind_name(kind));
    std::string one_process;
    // Run anew for each kind, because the message may name the file. The pass here is "units" and
    // the ranks' is "gram", so equal messages also mean that the pass's name is not in them.
    try {
      recording_work work;
      f.stream(kind, 1)->pass(work, "units");
    } catch (const data_file_error& e) {
      one_process = e.what();
    }
    ASSERT_NE(one_process, "");
    const auto [results, failures] =
        on_every_rank(f, kind, 3, 2, [](row_stream& s) { return gram_of_stream(s, "gram").rows; });
    // Ranks 0 and 1 have sound rows of their own, yet must stop with the same words as the rank
    // that met the fault.
    for (const std::string& failure : failures) EXPECT_EQ(failure, "rank 2: " + one_process);
  }
}

TEST(ClusterStream, AFileThatChangesBetweenPassesStopsEveryRankNamingIt)
{
  for (int kind : {0, 2}) {
    SCOPED_TRACE(stream_fixture::kind_name(kind));
    // Built inside the loop because the test alters the files on disk.
    const stream_fixture f(table_text(3000), columns(false), 700, 2000);
    // Of a directory, its last part gains 20 lines once the first rank is past pass 1.
    const std::string changed = kind == 2 ? f.source(kind).name(f.source(kind).parts() - 1) : f.path(kind);
    std::once_flag once;
    const auto [results, failures] = on_every_rank(f, kind, 3, 2, [&](row_stream& s) {
      recording_work first;
      s.pass(first, "first");
      // The first rank here appends and the others wait until it is done. The file is closed by
      // then, so no rank starts its second pass on the old length.
      std::call_once(once, [&] {
        std::ofstream out(changed, std::ios::binary | std::ios::app);
        for (int i = 0; i < 20; ++i) out << "1,2,3,4,5\n";
      });
      recording_work second;
      s.pass(second, "second");
      return 0;
    });
    // A rank that noticed nothing would leave an empty message and fail both searches.
    for (const std::string& failure : failures) {
      EXPECT_NE(failure.find(changed + ": "), std::string::npos) << failure;
      EXPECT_NE(failure.find("; the data changed while it was read"), std::string::npos) << failure;
    }
  }
}

// The binding line of both programs under mpirun names the process of fewest cores
// when its threads must share them, and says nothing otherwise.
TEST(ProcessGroup, TheBindingLineNamesTheProcessOfFewestCoresBelowTheThreads)
{
  struct binding_case {
    int threads;
    std::vector<int> cores;
    std::string line;
  };
  // Cores equal to the threads bring no warning. With 8, 1 and 2 cores two ranks fall short, but
  // only the lowest is named, and one core is written in the singular.
  const binding_case cases[] = {
      {4, {8, 8}, ""},
      {4, {4, 4}, ""},
      {4, {8, 1, 2}, "subsample_fit: the 4 threads of --threads share 1 core in rank 1 (mpirun's binding); run mpirun "
                     "with --bind-to none to let them use more"},
      {4, {3, 8}, "subsample_fit: the 4 threads of --threads share 3 cores in rank 0 (mpirun's binding); run mpirun "
                  "with --bind-to none to let them use more"},
  };
  for (const binding_case& c : cases) EXPECT_EQ(binding_warning("subsample_fit", c.threads, c.cores), c.line);
}
