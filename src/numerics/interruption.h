#pragma once

#include <functional>
#include <stdexcept>

// A long computation its caller may stop: between its steps it asks the caller's hook
// whether to go on (on the calling thread, never on a worker), and a no ends it with
// computation_interrupted.

class computation_interrupted : public std::runtime_error {
 public:
  computation_interrupted() : std::runtime_error("interrupted") {}
};

// Asks `keep_going` (none: nothing to ask) and throws computation_interrupted when it
// says no.
inline void ask_keep_going(const std::function<bool()>* keep_going)
{
  if (keep_going && *keep_going && !(*keep_going)()) throw computation_interrupted();
}
