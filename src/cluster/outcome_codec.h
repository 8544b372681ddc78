#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "study/replication_engine.h"

// What the processes of a cluster run send each other, as bytes: the command rank 0
// broadcasts, and the reply of a rank to a block of replications. No MPI here, so
// that a test can check every message both ways.

enum command : std::int64_t { quit = 0, receive_data = 1, run_block = 2 };

// The command rank 0 broadcasts, sent as its bytes (every rank runs the same program).
struct command_header {
  std::int64_t command = quit;
  std::int64_t rows = 0;        // receive_data: the data set's rows; run_block: the cell's
  std::int64_t predictors = 0;  // receive_data: the data set's predictors
  std::uint64_t noise_seed = 0; // receive_data: the seed of its noise (prepared_data::noise_seed)
  std::int64_t train = 0;       // run_block: the cell's training rows
  std::int64_t k = 0;           // run_block: the cell's subsample size
  std::int64_t cell = 0;        // run_block: the cell's index
  std::int64_t threads = 0;     // run_block: the threads each rank runs it on
  std::int64_t reuses = 0;      // run_block: 1 when the methods that do not depend on k are left out (set_up_cell)
};

// A block's reply: status 0 and the outcomes, or status 1 and the reason it failed.
std::vector<char> encode_outcomes(const std::vector<replication_outcome>& outcomes);
std::vector<char> encode_failure(const std::string& reason);

// The outcomes of a reply, or nothing with `reason` set. Throws std::runtime_error
// when the reply is cut short.
std::optional<std::vector<replication_outcome>> decode_reply(const std::vector<char>& bytes, std::string& reason);
