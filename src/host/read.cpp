/*
 * Turns a path and named settings into a loaded data set, with status 2 for refused settings and
 * status 1 for an unusable file or exhausted memory; other exceptions pass through to the caller.
 */
#include "host/read.h"

#include <new>

host_read_result host_read(const std::string& path, const host_settings& settings, int threads)
{
  host_read_result result;
  data_source source;
  source.path = path;
  // Refused up front, because set_data_source would let a "file" setting replace the path.
  if (find_setting(settings, "file") || find_setting(settings, "design")) {
    result.status = 2;
    result.problem = "{file} and {design} are not settings of a file read: the path is";
    return result;
  }
  if (std::string problem = set_data_source(settings, source); !problem.empty()) {
    result.status = 2;
    result.problem = std::move(problem);
    return result;
  }
  data_loading how;
  how.threads = threads;
  try {
    result.data = load_data_set(source, 0, how);
  } catch (const data_file_error& error) {
    result.status = 1;
    result.problem = error.what();
  } catch (const std::bad_alloc&) {
    result.status = 1;
    result.problem = path + ": out of memory";
  }
  return result;
}
