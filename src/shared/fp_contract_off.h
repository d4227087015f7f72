// Every result must be the same double on every build and for any number of
// threads, so no multiplication and addition may be fused into one
// instruction (see the top of src/exact/w_statistic.cpp). Included first,
// so that it covers every function the file defines or instantiates.
#ifndef BEXIL_FP_CONTRACT_OFF_H
#define BEXIL_FP_CONTRACT_OFF_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
