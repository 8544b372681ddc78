#pragma once

#include <cstdint>
#include <string>

// Every random choice of a seeded run from one seed S, by one fixed rule.
struct sweep_seeds {
  std::uint32_t S;
  std::uint64_t design() const { return S; }  // the predictors; the first responses take S + 1
  unsigned labels() const { return S + 2u; }  // the mixture design's label stream
  std::uint64_t noise() const { return std::uint64_t{S} + 3; }  // the regenerated responses
  unsigned stream() const { return S; }        // the shared stream, seeded as srand(S) seeds rand()
  // The own generator of `method` in replication r of cell c (the "SLEV" fits and
  // the newer methods): S, c, r and the method's name mixed into 64 bits, so that no
  // method's draws depend on which other methods run.
  std::uint64_t method(int cell, int replication, const std::string& method) const;
  // A fit of a data set's own responses by `method`: its own generator's seed, and the
  // seed of a shared stream of its own.
  std::uint64_t fit_generator(const std::string& name) const { return method(0, 0, name); }
  unsigned fit_stream(const std::string& name) const { return static_cast<unsigned>(method(0, 1, name)); }
  // The seed of replication r's fits in a study, as subsample_fit takes it: the same in
  // every cell, so that the cells of one data set fit each replication alike.
  std::uint32_t fits(int replication) const;
};

// The seed of replication r's own noise under the key `noise_seed` (a data set's seed
// of its noise): the two mixed into 64 bits, so that every replication has a stream of
// its own that no cell, method list or thread count changes.
std::uint64_t replication_noise_seed(std::uint64_t noise_seed, int replication);
