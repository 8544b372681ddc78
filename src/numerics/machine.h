#pragma once

#include <exception>
#include <string>

// What the machine offers a run, asked of the system each time: its cores and the
// memory it can still give; and a failure on a worker thread in words. Every layer
// above asks these, so that a fit, a host and a cluster need no study for them.

// The cores this process may run on (at least 1).
int available_cores();

// The threads of a fit whose caller names none: every core.
int default_fit_threads();

// The memory the system can still give, in bytes; -1 when unknown.
long long available_memory();

// What went wrong, in words: "out of memory", an exception's message, or "unknown
// exception".
std::string failure_reason(std::exception_ptr failure);
