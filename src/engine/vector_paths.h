// The pair loops are compiled twice, for the baseline instruction set and
// for AVX2, and the processor picks one at run time; both give the same
// doubles, as the loops' arithmetic is lane-wise IEEE with contraction off.
#ifndef BEXIL_VECTOR_PATHS_H
#define BEXIL_VECTOR_PATHS_H

#define BEXIL_INLINE __attribute__((always_inline)) inline

#if defined(__x86_64__) || defined(__i386__)
#define BEXIL_AVX2 __attribute__((target("avx2")))
#else
#define BEXIL_AVX2
#endif

namespace bexil {

// Whether the pair loops take their AVX2 build: when the processor has it,
// unless BEXIL_VECTOR_PATH=baseline in the environment (as for the
// statistic's pair loop) asks for the baseline, so that both can be tested
// on one machine.
bool avx2_path();

}  // namespace bexil

// Defines name_baseline and name_avx2, each the always-inlined loop `name`
// compiled for its instruction set: `result name(parameters)` called with
// `arguments`, both lists in parentheses.
#define BEXIL_VECTOR_PATHS(result, name, parameters, arguments) \
  result name##_baseline parameters { return name arguments; } \
  BEXIL_AVX2 result name##_avx2 parameters { return name arguments; }

// The call of name's build for the path `wide` (avx2_path()'s answer).
#define BEXIL_ON_PATH(wide, name, arguments) \
  ((wide) ? name##_avx2 arguments : name##_baseline arguments)

#endif
