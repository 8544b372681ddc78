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

#include "cluster/outcome_codec.h"
#include "cluster/process_group.h"
#include "command_line/study_options.h"
#include "numerics/machine.h"
#include "study/memory.h"
#include "study/replication_engine.h"
#include "study/sweep.h"

namespace {

// Point-to-point messages to rank 0.
constexpr int ready_tag = 1;     // a rank has room for the data set (an empty message) or not (the reason)
constexpr int progress_tag = 2;  // a rank finished one replication
constexpr int result_tag = 3;    // a rank's block: its outcomes, or the reason it failed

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

void broadcast_header(command_header& h)
{
  MPI_Request request;
  MPI_Ibcast(&h, sizeof h, MPI_BYTE, 0, MPI_COMM_WORLD, &request);
  wait_quietly(request);
}

template <class Values>
void broadcast_doubles(Values& values)
{
  // A data set holds fewer than 2^31 values, so one count covers it.
  MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

// The names of the predictors, from rank 0 to every rank, each ended by a zero byte.
void broadcast_names(std::vector<std::string>& names)
{
  std::string joined;
  for (const std::string& name : names) joined += name + '\0';
  long long size = static_cast<long long>(joined.size());
  MPI_Bcast(&size, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  joined.resize(static_cast<std::size_t>(size));
  MPI_Bcast(joined.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
  names.clear();
  for (std::size_t at = 0; at < joined.size();) {
    const std::size_t end = joined.find('\0', at);
    names.push_back(joined.substr(at, end - at));
    at = end + 1;
  }
}

// The cores each rank's threads may run on (its binding), on rank 0.
std::vector<int> gather_cores(int ranks)
{
  const int mine = available_cores();
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  std::vector<int> cores(static_cast<std::size_t>(rank == 0 ? ranks : 1));
  MPI_Gather(&mine, 1, MPI_INT, cores.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  return cores;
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
  command_header h;
  h.command = receive_data;
  h.rows = data.full.n;
  h.predictors = data.full.p;
  h.noise_seed = data.noise_seed;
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
  broadcast_names(data.predictor_names);
  return data;
}

// Runs rank 0's block of the cell and gathers the others' in replication order.
std::vector<replication_outcome> run_cell_everywhere(const cell_setup& cell, int cell_index,
                                                     const std::function<void()>& replication_done, int ranks)
{
  const replication_plan& whole = cell.plan;
  command_header h;
  h.command = run_block;
  h.rows = cell.sizes.rows;
  h.train = cell.sizes.train;
  h.k = cell.sizes.k;
  h.cell = cell_index;
  h.threads = whole.threads;
  h.reuses = whole.known.empty() ? 0 : 1;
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
    command_header h;
    broadcast_header(h);
    if (h.command == quit) return 0;

    if (h.command == receive_data) {
      data.reset();
      std::string problem;
      try {
        check_data_set_fits(options.memory_limit, h.rows, h.predictors);
        data.emplace(prepared_data{.full = the_Data(static_cast<int>(h.rows), static_cast<int>(h.predictors)),
                                   .reference = std::vector<double>(static_cast<std::size_t>(h.predictors) + 1)});
        data->noise_seed = h.noise_seed;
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
      broadcast_names(data->predictor_names);
      continue;
    }

    // run_block
    std::vector<char> reply;
    try {
      if (!data) throw std::runtime_error("no data set to run a cell on");
      const cell_sizes sizes{static_cast<int>(h.rows), static_cast<int>(h.train), static_cast<int>(h.k)};
      cell_setup cell = set_up_cell(options, *data, sizes, static_cast<int>(h.cell), static_cast<int>(h.threads),
                                    wall_clock_ns, h.reuses != 0);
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
  // mpirun binds each process to a core or a socket by default: its threads then
  // share those cores, which is slower than they need to be, and silent.
  const std::vector<int> cores = gather_cores(ranks);
  if (rank != 0) return serve(options, rank, ranks);
  if (const std::string line = binding_warning("subsample_study", options.threads, cores); !line.empty())
    std::cerr << line << "\n";

  sweep_hooks hooks = command_line_hooks();
  hooks.processes = ranks;
  hooks.prepare = [ranks](const sweep_options& o, int rows, nanosecond_clock clock) {
    return prepare_and_send(o, rows, clock, ranks);
  };
  hooks.run_cell = [ranks](const cell_setup& cell, int cell_index, const std::function<void()>& done) {
    return run_cell_everywhere(cell, cell_index, done, ranks);
  };
  const int status = run_sweep(options, std::cout, std::cerr, wall_clock_ns, hooks);
  command_header h;
  h.command = quit;
  broadcast_header(h);
  return status;
}
