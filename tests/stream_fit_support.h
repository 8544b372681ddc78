#pragma once

// Streamed fits of a method table's row, and their agreement from every source.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "estimators/method_table.h"
#include "stream_support.h"

namespace test_support {

// The streamed fit of `method` on `stream`, its errors too, under a fixed seed; and
// that it read the passes its row states.
inline fit_result stream_fit_of(const std::string& method, row_stream& stream, int k, std::uint64_t seed,
                                bool robust = false, int threads = 1)
{
  stream_request request;
  request.rows = &stream;
  request.k = k;
  request.environment.seed = seed_source::fixed(seed);
  request.environment.standard_errors = true;
  request.environment.robust_errors = robust;
  request.environment.threads = threads;
  fit_timer timer([] { return std::int64_t{0}; });
  const method_row& row = method_named(method);
  const int before = stream.passes();
  fit_result fit = row.stream_fit(request, timer);
  EXPECT_EQ(stream.passes() - before, row.stream_passes(request)) << method;
  return fit;
}

// The bytes a pass over rows in memory holds on one thread, as the stream bounds them
// (each unit's partials at their largest), and whether a row's fit of a data set in
// memory is its streamed fit of those rows: its scratch is then that fit's bytes, that
// pass and at most a value a row kept in memory. A fit may stay well below the pass's
// bound, so only the rest of its statement can be held tight to what it allocates.
inline std::int64_t memory_pass_bytes(int p)
{
  const the_Data no_rows(0, p);
  return memory_row_stream(no_rows, nullptr, 1, "")->pass_bytes();
}
inline bool fits_by_its_stream(const method_row& row, int rows, int p, int k)
{
  if (!streams(row)) return false;
  const std::int64_t beyond = row.scratch_bytes(rows, p, k) - row.stream_bytes(p, k, rows, 1) - memory_pass_bytes(p);
  return beyond == 0 || beyond == 8 * std::int64_t{rows};
}

// What a fit gives, bit for bit.
inline auto fit_bits(const fit_result& fit)
{
  return std::make_tuple(bits(fit.estimate), bits(fit.errors.se), fit.rows_used, fit.aliased);
}

// The fit of `method` from the fixture's file, its .gz and its parts on 1 and 4
// threads, and from its rows in memory on 1 and 3: the same bits from each. Returns
// the memory stream's fit.
inline fit_result expect_same_fit_from_every_source(const stream_fixture& fixture, const std::string& method, int k,
                                                    std::uint64_t seed, bool robust = false)
{
  const delimited_data loaded = fixture.loaded();
  const fit_result expected =
      stream_fit_of(method, *memory_row_stream(loaded.data, loaded.offset, 1, "memory"), k, seed, robust);
  for (int kind = 0; kind < stream_fixture::kinds; ++kind)
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << method << ", " << stream_fixture::kind_name(kind) << ", " << threads
                                      << " threads");
      EXPECT_EQ(fit_bits(stream_fit_of(method, *fixture.stream(kind, threads), k, seed, robust, threads)),
                fit_bits(expected));
    }
  EXPECT_EQ(fit_bits(stream_fit_of(method, *memory_row_stream(loaded.data, loaded.offset, 3, "memory"), k, seed,
                                   robust, 3)),
            fit_bits(expected))
      << method << ", memory on 3 threads";
  return expected;
}

}  // namespace test_support
