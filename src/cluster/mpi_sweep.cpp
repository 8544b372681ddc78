#include "cluster/mpi_sweep.h"

#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "command_line/study_options.h"
#include "study/memory.h"
#include "study/sweep.h"

namespace {

// Commands from rank 0 to the others, broadcast as a header of eight integers.
enum command : std::int64_t { quit = 0, receive_data = 1, run_block = 2 };
// Point-to-point messages to rank 0.
constexpr int ready_tag = 1;     // a rank has room for the data set (an empty message) or not (the reason)
constexpr int progress_tag = 2;  // a rank finished one replication
constexpr int result_tag = 3;    // a rank's block: its outcomes, or the reason it failed

using header = std::int64_t[8];

// Waits for a request without spinning: a rank that waits here (for rank 0's next
// command, or rank 0 for the others' blocks) leaves its core to the threads that still
// compute, where a blocking MPI call would poll at full speed.
void wait_quietly(MPI_Request& request)
{
  for (int done = 0;;) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void broadcast_header(header& h)
{
  MPI_Request request;
  MPI_Ibcast(h, 8, MPI_INT64_T, 0, MPI_COMM_WORLD, &request);
  wait_quietly(request);
}

void broadcast_doubles(std::vector<double>& values)
{
  // A data set holds fewer than 2^31 values, so one count covers it.
  MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

// The replications [first, first + count) of a cell that are rank's, R split evenly
// in rank order.
struct block {
  int first;
  int count;
};
block block_of(int rank, int ranks, int replications)
{
  const auto edge = [&](int r) { return static_cast<int>(static_cast<std::int64_t>(replications) * r / ranks); };
  return {edge(rank), edge(rank + 1) - edge(rank)};
}

// ---- Outcomes as bytes -------------------------------------------------------------

class byte_writer {
 public:
  template <class T>
  void put(const T& value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const char*>(&value);
    data.insert(data.end(), bytes, bytes + sizeof value);
  }
  void put_text(const std::string& text)
  {
    put(static_cast<std::uint64_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  std::vector<char> data;
};

class byte_reader {
 public:
  explicit byte_reader(const std::vector<char>& bytes) : bytes_(bytes) {}
  template <class T>
  T get()
  {
    T value;
    if (at_ + sizeof value > bytes_.size()) throw std::runtime_error("a message from another rank is cut short");
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string get_text()
  {
    const auto size = get<std::uint64_t>();
    if (at_ + size > bytes_.size()) throw std::runtime_error("a message from another rank is cut short");
    std::string text(bytes_.data() + at_, size);
    at_ += size;
    return text;
  }

 private:
  const std::vector<char>& bytes_;
  std::size_t at_ = 0;
};

// A block's reply: status 0 and the outcomes, or status 1 and the reason.
std::vector<char> encode_outcomes(const std::vector<replication_outcome>& outcomes)
{
  byte_writer out;
  out.put(std::int32_t{0});
  out.put(static_cast<std::uint64_t>(outcomes.size()));
  for (const replication_outcome& outcome : outcomes) {
    out.put_text(outcome.messages);
    out.put(static_cast<std::uint64_t>(outcome.fits.size()));
    for (const std::optional<fit_outcome>& fit : outcome.fits) {
      out.put(static_cast<std::uint8_t>(fit.has_value()));
      if (!fit) continue;
      out.put(fit->seconds);
      out.put(fit->sq_error);
      out.put(static_cast<std::uint64_t>(fit->estimate.size()));
      for (double b : fit->estimate) out.put(b);
      out.put(static_cast<std::uint64_t>(fit->errors.se.size()));
      for (double se : fit->errors.se) out.put(se);
      out.put(fit->errors.degrees_of_freedom);
    }
  }
  return out.data;
}

std::vector<char> encode_failure(const std::string& reason)
{
  byte_writer out;
  out.put(std::int32_t{1});
  out.put_text(reason);
  return out.data;
}

// The outcomes of a reply, or nothing with `reason` set.
std::optional<std::vector<replication_outcome>> decode_reply(const std::vector<char>& bytes, std::string& reason)
{
  byte_reader in(bytes);
  if (in.get<std::int32_t>() != 0) {
    reason = in.get_text();
    return std::nullopt;
  }
  std::vector<replication_outcome> outcomes(in.get<std::uint64_t>());
  for (replication_outcome& outcome : outcomes) {
    outcome.messages = in.get_text();
    outcome.fits.resize(in.get<std::uint64_t>());
    for (std::optional<fit_outcome>& fit : outcome.fits) {
      if (in.get<std::uint8_t>() == 0) continue;
      fit.emplace();
      fit->seconds = in.get<double>();
      fit->sq_error = in.get<double>();
      fit->estimate.resize(in.get<std::uint64_t>());
      for (double& b : fit->estimate) b = in.get<double>();
      fit->errors.se.resize(in.get<std::uint64_t>());
      for (double& se : fit->errors.se) se = in.get<double>();
      fit->errors.degrees_of_freedom = in.get<double>();
    }
  }
  return outcomes;
}

void send_bytes(const std::vector<char>& bytes, int tag)
{
  MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_CHAR, 0, tag, MPI_COMM_WORLD);
}

std::vector<char> receive_bytes(int source, int tag)
{
  MPI_Status status;
  MPI_Probe(source, tag, MPI_COMM_WORLD, &status);
  int size = 0;
  MPI_Get_count(&status, MPI_CHAR, &size);
  std::vector<char> bytes(static_cast<std::size_t>(size));
  MPI_Recv(bytes.data(), size, MPI_CHAR, status.MPI_SOURCE, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return bytes;
}

// A rank's failure, named.
class rank_failure : public std::runtime_error {
 public:
  rank_failure(int rank, const std::string& reason) : std::runtime_error("rank " + std::to_string(rank) + ": " + reason) {}
};

// ---- Rank 0 --------------------------------------------------------------------------

// Prepares the data set and hands it to every other rank; a rank without room for it
// stops the sweep.
prepared_data prepare_and_send(const sweep_options& options, int rows, nanosecond_clock clock, int ranks)
{
  prepared_data data = prepare_data_set(options.data, rows, preparation_of(options, clock));
  header h{receive_data, data.full.n, data.full.p};
  broadcast_header(h);
  std::optional<rank_failure> failed;
  for (int rank = 1; rank < ranks; ++rank) {
    const std::vector<char> reply = receive_bytes(rank, ready_tag);
    if (!reply.empty() && !failed) failed.emplace(rank, std::string(reply.begin(), reply.end()) + " (receiving the data set)");
  }
  int go = failed ? 0 : 1;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (failed) throw *failed;
  broadcast_doubles(data.full.X.entries);
  broadcast_doubles(data.full.y);
  broadcast_doubles(data.reference);
  return data;
}

// Runs rank 0's block of the cell and gathers the others' in replication order.
std::vector<replication_outcome> run_cell_everywhere(const cell_setup& cell, int cell_index,
                                                     const std::function<void()>& replication_done, int ranks)
{
  const replication_plan& whole = cell.plan;
  header h{run_block, cell.sizes.rows, cell.sizes.train, cell.sizes.k, cell_index, whole.threads};
  broadcast_header(h);

  // Progress of the other ranks, taken whenever rank 0 is between two replications.
  const auto take_progress = [&] {
    for (;;) {
      int waiting = 0;
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, progress_tag, MPI_COMM_WORLD, &waiting, &status);
      if (!waiting) return;
      int replication = 0;
      MPI_Recv(&replication, 1, MPI_INT, status.MPI_SOURCE, progress_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      replication_done();
    }
  };

  std::vector<std::vector<replication_outcome>> blocks(static_cast<std::size_t>(ranks));
  std::optional<rank_failure> failed;  // of the lowest rank that failed
  int failed_rank = ranks;
  replication_plan own = whole;
  const block mine = block_of(0, ranks, whole.count);
  own.first = mine.first;
  own.count = mine.count;
  try {
    blocks[0] = run_replications(own, [&](int, const replication_outcome&) {
      replication_done();
      take_progress();
    });
  } catch (...) {
    failed.emplace(0, failure_reason(std::current_exception()));
    failed_rank = 0;
  }

  // Every other rank replies once per cell, after its progress messages.
  for (int replied = 1; replied < ranks;) {
    MPI_Status status;
    int waiting = 0;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
    if (!waiting) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (status.MPI_TAG == progress_tag) {
      take_progress();
      continue;
    }
    const int rank = status.MPI_SOURCE;
    std::string reason;
    std::optional<std::vector<replication_outcome>> outcomes = decode_reply(receive_bytes(rank, result_tag), reason);
    if (outcomes) {
      blocks[rank] = std::move(*outcomes);
    } else if (rank < failed_rank) {
      failed.emplace(rank, reason);
      failed_rank = rank;
    }
    ++replied;
  }
  if (failed) throw replication_failure(failed->what());

  std::vector<replication_outcome> outcomes;
  outcomes.reserve(static_cast<std::size_t>(whole.count));
  for (std::vector<replication_outcome>& part : blocks)
    for (replication_outcome& outcome : part) outcomes.push_back(std::move(outcome));
  return outcomes;
}

// ---- The other ranks ------------------------------------------------------------------

// Follows rank 0's commands until it says to quit.
int serve(const sweep_options& options, int rank, int ranks)
{
  std::optional<prepared_data> data;
  for (;;) {
    header h{};
    broadcast_header(h);
    if (h[0] == quit) return 0;

    if (h[0] == receive_data) {
      data.reset();
      std::string problem;
      try {
        check_data_set_fits(options.memory_limit, h[1], h[2]);
        data.emplace(prepared_data{the_Data(static_cast<int>(h[1]), static_cast<int>(h[2])),
                                   std::vector<double>(static_cast<std::size_t>(h[2]) + 1)});
      } catch (...) {
        problem = failure_reason(std::current_exception());
        data.reset();
      }
      send_bytes(std::vector<char>(problem.begin(), problem.end()), ready_tag);
      int go = 0;
      MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
      if (!go) continue;  // rank 0 quits next
      broadcast_doubles(data->full.X.entries);
      broadcast_doubles(data->full.y);
      broadcast_doubles(data->reference);
      continue;
    }

    // run_block: rows, train, k, cell, threads.
    std::vector<char> reply;
    try {
      if (!data) throw std::runtime_error("no data set to run a cell on");
      const cell_sizes sizes{static_cast<int>(h[1]), static_cast<int>(h[2]), static_cast<int>(h[3])};
      cell_setup cell = set_up_cell(options, *data, sizes, static_cast<int>(h[4]), static_cast<int>(h[5]), wall_clock_ns);
      const block mine = block_of(rank, ranks, cell.plan.count);
      cell.plan.first = mine.first;
      cell.plan.count = mine.count;
      const std::vector<replication_outcome> outcomes = run_replications(cell.plan, [](int r, const replication_outcome&) {
        MPI_Send(&r, 1, MPI_INT, 0, progress_tag, MPI_COMM_WORLD);
      });
      reply = encode_outcomes(outcomes);
    } catch (...) {
      reply = encode_failure(failure_reason(std::current_exception()));
    }
    send_bytes(reply, result_tag);
  }
}

// Writes nothing.
class null_buffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

int run_mpi_study(int argc, const char* const* argv)
{
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);

  // The options are checked once, on rank 0; the others parse the same command line
  // silently and follow rank 0's verdict.
  sweep_options options;
  null_buffer nothing;
  std::ostream silent(&nothing);
  std::optional<int> stop = rank == 0 ? parse_study_options(argc, argv, options, std::cout, std::cerr)
                                      : parse_study_options(argc, argv, options, silent, silent);
  int verdict = rank == 0 ? (stop ? *stop : -1) : 0;
  MPI_Bcast(&verdict, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (verdict >= 0) return rank == 0 ? verdict : 0;
  reuse_freed_memory();  // on every rank: each replication allocates and frees the same large arrays
  if (rank != 0) return serve(options, rank, ranks);

  sweep_hooks hooks = command_line_hooks();
  hooks.processes = ranks;
  hooks.prepare = [ranks](const sweep_options& o, int rows, nanosecond_clock clock) {
    return prepare_and_send(o, rows, clock, ranks);
  };
  hooks.run_cell = [ranks](const cell_setup& cell, int cell_index, const std::function<void()>& done) {
    return run_cell_everywhere(cell, cell_index, done, ranks);
  };
  const int status = run_sweep(options, std::cout, std::cerr, wall_clock_ns, hooks);
  header h{quit};
  broadcast_header(h);
  return status;
}
