#pragma once

#include <optional>
#include <string>
#include <vector>

#include "numerics/data.h"
#include "models/model_table.h"

// The memory of a run: what each replication worker holds, how many workers fit in
// what the system has, and how the process's heap is tuned for the replications'
// large arrays.

// The bytes of a training set of `train` rows of p predictors with the room the
// methods grow it to.
long long training_set_bytes(int train, int p, const std::vector<std::string>& methods);

// The bytes one worker holds for the given sizes: its training set, a copy of it
// when an overwriting method runs before another, the largest scratch of the methods
// (they run one after the other, each fitting `family`) and the split of `rows` rows.
// A method's scratch is its class's where the study runs its class (`by_class`, the
// methods of data_analysis's study in that study), else that of the fit the tools run,
// its streamed fit over the rows in memory.
long long thread_bytes(int rows, int train, int p, int k, const std::vector<std::string>& methods,
                       model_kind family = model_kind::gaussian, bool by_class = true);

// How many of `requested` workers fit in `available_bytes` (-1: unknown, all of them)
// for the given sizes; at least 1.
int threads_that_fit(int requested, int rows, int train, int p, int k, const std::vector<std::string>& methods,
                     long long available_bytes, model_kind family = model_kind::gaussian, bool by_class = true);

// The memory a run may use: the system's, capped by `limit` when there is one.
long long usable_memory(std::optional<long long> limit);

// Makes the C library's allocator keep freed blocks for reuse instead of returning
// large ones to the system: every replication allocates and frees the same large
// arrays, and fresh pages from the system cost a fault each.
void reuse_freed_memory();

// For replications whose arrays are large (`training_set_bytes`, the largest, at 32 MiB
// or more): every thread then allocates from the process's main heap, since a
// thread's own heaps of 64 MiB cannot keep such arrays for reuse and would fault in
// fresh pages for each replication. The heap is extended at once by `run_bytes` (what
// the run is expected to hold), in pages of 2 MiB where the system offers them: the
// arrays carved from it then fault in a 512th as often when first written, and their
// passes miss the address cache less. Call it before the data set and the workers.
void share_one_heap_for_large_arrays(long long training_set_bytes, long long run_bytes);
