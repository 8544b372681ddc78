/*
 * Answers questions about the host from Linux interfaces, the scheduler's affinity mask and
 * /proc/meminfo, with a fallback where one cannot answer, and turns a captured exception into
 * text.
 */
#include "numerics/machine.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

int available_cores()
{
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int default_fit_threads() { return available_cores(); }

long long available_memory()
{
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024;
  return -1;
}

std::string failure_reason(std::exception_ptr failure)
{
  try {
    // Needs a non-null exception_ptr.
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}
