#pragma once

// A contract check that stays in every build type (NDEBUG does not remove it).
// On failure it writes "file:line: function: Assertion `condition' failed." to
// standard error and aborts.
#define STUDY_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::check_failed(#condition, __FILE__, __LINE__, __func__))

[[noreturn]] void check_failed(const char* condition, const char* file, int line, const char* function);
