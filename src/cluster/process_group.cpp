#include "cluster/process_group.h"

void agree_on_failure(process_group& group, const std::string& failure)
{
  // A rank that failed sends its reason after a mark, so that an empty reason is one too.
  const std::vector<std::string> all = group.all_gather(failure.empty() ? std::string() : "!" + failure);
  for (std::size_t rank = 0; rank < all.size(); ++rank)
    if (!all[rank].empty()) throw process_failure(static_cast<int>(rank), all[rank].substr(1));
}
