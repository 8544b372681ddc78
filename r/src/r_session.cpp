#include "r_session.h"

#include <R_ext/Utils.h>

namespace {

void check_interrupt(void*) { R_CheckUserInterrupt(); }

struct r_call {
  SEXP function;
  double first, second;
};

void call(void* data)
{
  const r_call* c = static_cast<const r_call*>(data);
  SEXP first = PROTECT(Rf_ScalarReal(c->first));
  SEXP second = PROTECT(Rf_ScalarReal(c->second));
  SEXP expression = PROTECT(Rf_lang3(c->function, first, second));
  Rf_eval(expression, R_GlobalEnv);
  UNPROTECT(3);
}

}  // namespace

// R_ToplevelExec runs its function in a context of its own: an interrupt or an error
// there ends that context, and R_ToplevelExec returns FALSE instead of jumping.
bool interrupt_requested() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

bool call_safely(SEXP function, double first, double second)
{
  r_call c{function, first, second};
  return R_ToplevelExec(call, &c) == TRUE;
}
