// Whether the user asked R to interrupt, for the interrupt polls of the
// compiled computations. Called from R's main thread only.
#ifndef BEXIL_R_INTERRUPT_H
#define BEXIL_R_INTERRUPT_H

bool r_interrupt_requested();

#endif
