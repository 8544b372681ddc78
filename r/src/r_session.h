#pragma once

#include <Rinternals.h>

// The calling thread's dealings with R while the engine runs: nothing here leaves by
// a jump through the engine's frames, and no worker thread calls any of it.

// Whether the user has asked R to stop (Ctrl-C) since the last look; the look takes
// the request up.
bool interrupt_requested();

// Calls the R function `function` with two numbers. False when an R error (which R
// reports) or an interrupt ended the call.
bool call_safely(SEXP function, double first, double second);
