/*
 * Answers from the environment first, read afresh at each call, and only then from the processor's
 * own features.
 */
#include "vector_paths.h"

#include <cstdlib>
#include <cstring>

namespace bexil {

#if defined(__x86_64__) || defined(__i386__)
bool avx2_path() {
  const char* cap = std::getenv("BEXIL_VECTOR_PATH");
  if (cap && std::strcmp(cap, "baseline") == 0) return false;
  return __builtin_cpu_supports("avx2");
}
#else
bool avx2_path() { return false; }
#endif

}  // namespace bexil
