/*
 * Turns what each process knows alone into one answer for the group, through all_gather. The
 * functions that take the group are collective, so every rank must call them, agree_on_failure
 * even when it has no failure.
 */
#include "cluster/process_group.h"

#include "numerics/machine.h"

void agree_on_failure(process_group& group, const std::string& failure)
{
  // A rank that failed sends its reason after a mark, so that an empty reason is one too.
  const std::vector<std::string> all = group.all_gather(failure.empty() ? std::string() : "!" + failure);
  // Every rank scans the same list upwards, so all throw for the same rank.
  for (std::size_t rank = 0; rank < all.size(); ++rank)
    if (!all[rank].empty()) throw process_failure(static_cast<int>(rank), all[rank].substr(1));
}

std::string binding_warning(const std::string& program, int threads, const std::vector<int>& cores)
{
  std::size_t fewest = 0;
  // The strict comparison keeps the lowest rank on a tie: cores 8, 2, 2 name rank 1.
  for (std::size_t rank = 1; rank < cores.size(); ++rank)
    if (cores[rank] < cores[fewest]) fewest = rank;
  if (cores.empty() || cores[fewest] >= threads) return "";
  return program + ": the " + std::to_string(threads) + " threads of --threads share " +
         (cores[fewest] == 1 ? "1 core" : std::to_string(cores[fewest]) + " cores") + " in rank " +
         std::to_string(fewest) + " (mpirun's binding); run mpirun with --bind-to none to let them use more";
}

std::vector<int> cores_of_group(process_group& group)
{
  std::vector<int> cores;
  for (const std::string& told : group.all_gather(std::to_string(available_cores()))) cores.push_back(std::stoi(told));
  return cores;
}
