#pragma once

#include <stdexcept>

// A contract check that stays in every build type (NDEBUG does not remove it).
// On failure it writes "file:line: function: Assertion `condition' failed." to
// standard error and aborts, or, in the throwing mode, throws check_failure with that
// text instead.
#define STUDY_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::check_failed(#condition, __FILE__, __LINE__, __func__))

[[noreturn]] void check_failed(const char* condition, const char* file, int line, const char* function);

// A failed check in the throwing mode: what a caller that must keep running (an
// interpreter that loads the library) gets instead of the abort.
class check_failure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// How a failed check ends: the programs abort (the default); a library caller that
// must survive sets throwing once, before any work starts. A build with
// STUDY_CHECKS_THROW defined always throws.
enum class check_mode { abort, throw_exception };
void set_check_mode(check_mode mode);
