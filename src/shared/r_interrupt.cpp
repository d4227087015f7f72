#include "r_interrupt.h"

#define R_NO_REMAP
#include <Rinternals.h>

namespace bexil {

namespace {

void check_user_interrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

// R's interrupt check leaves by a long jump, which must not cross C++ frames;
// run at top level, it only reports whether the user asked to interrupt.
bool r_interrupt_requested() {
  return !R_ToplevelExec(check_user_interrupt, nullptr);
}

}  // namespace bexil
