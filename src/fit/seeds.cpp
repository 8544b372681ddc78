/*
 * Derives the seeds of methods and replications by hashing, so that each depends only on the
 * values passed in and the run's seed.
 */
#include "fit/seeds.h"

#include "numerics/random.h"

namespace {

// splitmix64's first output from z: nearby inputs give unrelated outputs.
std::uint64_t mixed(std::uint64_t z) { return splitmix64(z).next(); }

}  // namespace

std::uint64_t sweep_seeds::method(int cell, int replication, const std::string& name) const
{
  std::uint64_t identity = 0xcbf29ce484222325ULL;  // FNV-1a of the name
  for (unsigned char c : name) identity = (identity ^ c) * 0x100000001b3ULL;
  const std::uint64_t z = (std::uint64_t{S} << 32) ^ (static_cast<std::uint64_t>(cell) << 24) ^
                          static_cast<std::uint64_t>(replication);
  return mixed(mixed(z) ^ identity);
}

std::uint32_t sweep_seeds::fits(int replication) const
{
  return static_cast<std::uint32_t>(method(-1, replication, "fits") >> 32);
}

std::uint64_t replication_noise_seed(std::uint64_t noise_seed, int replication)
{
  // Without the inner mixing, key 2 with replication 1 and key 3 with replication 0 would both
  // give 3 and share their noise.
  return mixed(mixed(noise_seed) ^ static_cast<std::uint64_t>(replication));
}
