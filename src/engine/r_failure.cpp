#include "r_failure.h"

#define R_NO_REMAP
#include <Rinternals.h>
// Declares Rf_onintr(), which raises R's interrupt condition.
#include <Rinterface.h>

namespace bexil {

void end_attempt(const attempt& at) {
  switch (at.result) {
    case outcome::computed:
      return;
    case outcome::failed:
      Rf_error("%s", at.message);
    case outcome::interrupted:
      // Rf_onintr returns when a handler resumes the interrupt or while
      // interrupts are suspended; the call still ends in an error rather
      // than a result never computed.
      Rf_onintr();
      Rf_error("computation interrupted");
  }
}

}  // namespace bexil
