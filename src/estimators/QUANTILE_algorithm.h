#pragma once

#include <cstdint>

struct fit_request;
struct fit_result;
struct stream_request;
class fit_timer;

// Quantile regression at the environment's tau: "full", the exact fit of every row
// (quantile_solver.h) with Hendricks and Koenker's "nid" errors, over a row stream; in
// memory, that fit of a stream of the rows where they stand.
namespace quantile_methods {

fit_result full(const fit_request& request, fit_timer& timer);
fit_result stream_full(const stream_request& request, fit_timer& timer);
// Passes of the streamed full fit at most: the start, then max_iterations steps, each
// with at most one more for a rejected full step and one for a vertex's check; three
// fits and one pass for the errors.
int full_stream_passes(const stream_request& request);

}  // namespace quantile_methods
