// What every file of pair loops sets before any code: contraction off, and
// the cheap vectorization cost model, under which alone the pair loops
// vectorize (it allows a scalar tail after the vector iterations; lane-wise
// IEEE arithmetic gives the same doubles either way).
#ifndef BEXIL_PAIR_LOOP_PRAGMAS_H
#define BEXIL_PAIR_LOOP_PRAGMAS_H

#include "../shared/fp_contract_off.h"

#if !defined(__clang__) && defined(__GNUC__)
#pragma GCC optimize("vect-cost-model=cheap")
#endif

#endif
