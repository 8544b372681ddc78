#pragma once

#include <exception>
#include <string>

// The machine a run is on, asked of the system at each call: the cores this process
// may use and the memory the system can still give; and a worker's exception in words,
// for every layer that reports one.

// The cores this process may run on (at least 1).
int available_cores();

// The threads of a fit whose caller names none: every core.
int default_fit_threads();

// The memory the system can still give, in bytes; -1 when unknown.
long long available_memory();

// What went wrong, in words: "out of memory", an exception's message, or "unknown
// exception".
std::string failure_reason(std::exception_ptr failure);
