// Whether the user asked R to interrupt, for the interrupt polls of the
// compiled computations. Called from R's main thread only.
#ifndef BEXIL_R_INTERRUPT_H
#define BEXIL_R_INTERRUPT_H

namespace bexil {

bool r_interrupt_requested();

}  // namespace bexil

// The exact library, src/exact, calls these unqualified and is kept as it
// is.
using bexil::r_interrupt_requested;

#endif
