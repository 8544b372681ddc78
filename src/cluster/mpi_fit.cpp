#include "cluster/mpi_fit.h"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/cluster_stream.h"
#include "cluster/mpi_group.h"
#include "command_line/command_line.h"
#include "command_line/fit_options.h"
#include "fit/data_set.h"
#include "fit/fit_in_passes.h"
#include "fit/fit_program.h"
#include "fit/shared_settings.h"
#include "io/byte_source.h"
#include "numerics/clock.h"
#include "numerics/data.h"

namespace {

const std::string program = "subsample_fit: ";
const std::string across = "the processes of the run share it";

// What rank 0 sends the others before any pass: whether to go on (else the status to
// end with), the plan, the parts' sizes and the seed.
struct settled {
  std::int64_t status = 0;
  std::string plan;
  std::vector<std::uint64_t> sizes;
  std::uint32_t seed = 0;
};

std::string encode(const settled& s)
{
  std::string bytes;
  const auto put = [&](const void* from, std::size_t size) { bytes.append(static_cast<const char*>(from), size); };
  const std::int64_t plan_size = static_cast<std::int64_t>(s.plan.size());
  const std::int64_t parts = static_cast<std::int64_t>(s.sizes.size());
  put(&s.status, sizeof s.status);
  put(&s.seed, sizeof s.seed);
  put(&plan_size, sizeof plan_size);
  put(s.plan.data(), s.plan.size());
  put(&parts, sizeof parts);
  put(s.sizes.data(), s.sizes.size() * sizeof(std::uint64_t));
  return bytes;
}

settled decode(const std::string& bytes)
{
  settled s;
  std::size_t at = 0;
  const auto take = [&](void* into, std::size_t size) {
    STUDY_CHECK(at + size <= bytes.size());
    if (size > 0) std::memcpy(into, bytes.data() + at, size);  // `into` may be an empty vector's null data
    at += size;
  };
  std::int64_t plan_size = 0, parts = 0;
  take(&s.status, sizeof s.status);
  take(&s.seed, sizeof s.seed);
  take(&plan_size, sizeof plan_size);
  s.plan.resize(static_cast<std::size_t>(plan_size));
  take(s.plan.data(), s.plan.size());
  take(&parts, sizeof parts);
  s.sizes.resize(static_cast<std::size_t>(parts));
  take(s.sizes.data(), s.sizes.size() * sizeof(std::uint64_t));
  return s;
}

// Rank 0's checks of the options and the text, before any pass: what it sends.
settled settle_on_rank_0(const fit_options& o, std::ostream& err)
{
  settled s;
  try {
    // The outputs are written by rank 0: their paths are tried before any work.
    if (!o.csv_path.empty()) check_writable(o.csv_path);
    if (!o.save_rows_path.empty()) check_writable(o.save_rows_path);
    std::string problem;
    const std::vector<std::string> paths = source_paths(o.data);
    if (o.data.predictors)
      problem = "{predictors}: a free-format file of numbers is read into memory; a fit across processes reads a "
                "delimited file";
    else if (std::find(paths.begin(), paths.end(), "-") != paths.end())
      problem = "{data} -: standard input cannot be read by several processes; give files or a directory";
    if (!problem.empty()) {
      err << program << worded(problem, option_name) << "\n";
      s.status = 2;
      return s;
    }
    const text_source source = text_source::of_paths(paths);
    if (!source.repeatable()) {
      err << program << worded("{data} " + source.name(source.first_read_once()) +
                                   ": a pipe cannot be read by several processes; give files or a directory",
                               option_name)
          << "\n";
      s.status = 2;
      return s;
    }
    const read_plan plan = settle_read_plan(source, delimited_options_of(o.data, o.threads));
    std::string refused = passes_problem(o, source, plan, across);
    if (refused.empty()) refused = held_in_passes_problem(o, source, plan);
    if (!refused.empty()) {
      err << program << worded(refused, option_name) << "\n";
      s.status = 2;
      return s;
    }
    s.plan = ::encode(plan);
    s.sizes = part_bytes(source);
    s.seed = o.seed ? *o.seed : static_cast<std::uint32_t>(wall_clock_ns());
  } catch (const data_file_error& error) {
    err << program << error.what() << "\n";
    s.status = 1;
  } catch (const std::bad_alloc&) {
    err << program << "out of memory\n";
    s.status = 1;
  }
  return s;
}

}  // namespace

int run_mpi_fit(int argc, const char* const* argv)
{
  mpi_group group;
  const bool speaks = group.rank() == 0;
  // The other ranks' words are never shown: rank 0 says what they would.
  std::ostream quiet(nullptr);
  std::ostream& out = speaks ? std::cout : quiet;
  std::ostream& err = speaks ? std::cerr : quiet;

  // Every rank parses the same command line; rank 0 tells of what is wrong with it.
  fit_options o;
  if (const std::optional<int> status = parse_mpi_fit_options(argc, argv, o, out, err)) return *status;
  o.stream = true;
  // mpirun binds each process to a core or a socket by default, its threads then
  // sharing them.
  if (const std::string line = binding_warning("subsample_fit", o.threads, cores_of_group(group)); !line.empty())
    err << line << "\n";
  if (!speaks) {
    o.csv_path.clear();
    o.save_rows_path.clear();
    o.progress = false;
  }

  const settled s = decode(group.all_gather(speaks ? encode(settle_on_rank_0(o, err)) : std::string()).at(0));
  if (s.status != 0) return static_cast<int>(s.status);
  o.seed = s.seed;
  try {
    const read_plan plan = decode_read_plan(s.plan);
    // Each rank opens the parts rank 0 named.
    std::optional<text_source> source;
    std::string failure;
    try {
      std::vector<std::string> paths;
      for (const read_part& part : plan.parts) paths.push_back(part.name);
      source.emplace(text_source::of_paths(paths));
    } catch (const data_file_error& error) {
      failure = error.what();
    }
    agree_on_failure(group, failure);
    const std::vector<block_run> mine =
        split_blocks(plan, s.sizes, group.size()).at(static_cast<std::size_t>(group.rank()));
    const stream_maker across_processes = [&](const char* (*check)(double)) -> std::unique_ptr<row_stream> {
      return std::make_unique<cluster_row_stream>(group, *source, plan, mine, o.threads, check);
    };
    return run_fit_in_passes(o, *source, plan, across, out, err, option_name, wall_clock_ns, across_processes);
  } catch (const process_failure& failure) {
    err << program << failure.what() << "\n";
    return 1;
  } catch (const data_file_error& error) {
    err << program << error.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    // Out of a pass, where the ranks agree on failures: the others may wait for this
    // one, so the job ends here.
    std::cerr << program << "rank " << group.rank() << ": out of memory\n";
    MPI_Abort(MPI_COMM_WORLD, 1);
    return 1;
  }
}
