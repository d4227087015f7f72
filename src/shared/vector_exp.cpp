// The vector evaluation must give the C library's doubles, so no
// multiplication and addition may be fused except where the C library's own
// build fuses them, written out below as explicit intrinsics.
#include "fp_contract_off.h"

#include "vector_exp.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// The vector evaluation follows glibc's exp() (the algorithm it has used
// since 2.28) as glibc's FMA build runs it on x86-64. Anywhere else exp_array
// is the C library's exp() one call at a time.
#if defined(__x86_64__) && defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define BEXIL_VECTOR_EXP 1
#include <immintrin.h>

#include "vector_exp_table.h"
#endif

namespace bexil {

namespace {

void exp_scalar(const double* x, double* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}

#ifdef BEXIL_VECTOR_EXP

// exp(x) = 2^(k/128) exp(r), x = k ln2/128 + r, |r| <= ln2/256: k is x
// 128/ln2 rounded to an integer by adding 1.5 * 2^52 (its low bits land in
// the mantissa), ln2/128 is split into a high part with trailing zeros and a
// low part, 2^(k/128) comes from the table by k mod 128 with the rest of k
// added to the exponent field, and exp(r) - 1 is a polynomial of degree 5.
constexpr double inv_ln2_n = 0x1.71547652b82fep0 * 128;
constexpr double round_shift = 0x1.8p52;
constexpr double neg_ln2_hi_n = -0x1.62e42fefa0000p-8;
constexpr double neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;
constexpr double c2 = 0x1.ffffffffffdbdp-2;
constexpr double c3 = 0x1.555555555543cp-3;
constexpr double c4 = 0x1.55555cf172b91p-5;
constexpr double c5 = 0x1.1111167a4d017p-7;

// The fast path covers 2^-54 <= |x| < 512, judged by the exponent field as
// glibc judges it: the bits of |x| from those of 2^-54 up to, not including,
// those of 512.
constexpr std::int64_t fast_low_bits = 0x3c90000000000000;
constexpr std::int64_t fast_end_bits = 0x4080000000000000;

// A lane outside the fast path. Below 2^-54 in magnitude (zeros and
// subnormals included) glibc returns 1 + x; from -1024 down, -infinity
// included, its underflow gives +0. The rest, NaN (whose payload 1 + x
// would keep), +infinity, and 512 <= |x| < 1024 where glibc rescales to
// reach subnormal or overflowing results, go to the C library itself.
double exp_outside_fast_path(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const std::uint64_t magnitude = bits & 0x7fffffffffffffffu;
  if (magnitude < std::uint64_t(fast_low_bits)) return 1.0 + x;
  if (x <= -1024.0) return 0.0;
  return std::exp(x);
}

// glibc's FMA build fuses k's rounding (x 128/ln2 + shift), both steps of
// the reduction, the two inner polynomial terms, their two additions to the
// sum and the final scaling; everything else is a separate IEEE operation.
// The order below is that of its evaluation.
__attribute__((target("avx2,fma"))) inline __m256d exp_fast4(__m256d x) {
  const __m256d shift = _mm256_set1_pd(round_shift);
  const __m256d kd_shifted = _mm256_fmadd_pd(x, _mm256_set1_pd(inv_ln2_n), shift);
  const __m256i ki = _mm256_castpd_si256(kd_shifted);
  const __m256d kd = _mm256_sub_pd(kd_shifted, shift);
  __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_hi_n), x);
  r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_lo_n), r);
  const __m256i index = _mm256_slli_epi64(_mm256_and_si256(ki, _mm256_set1_epi64x(127)), 1);
  const __m256i top = _mm256_slli_epi64(ki, 45);
  const __m256d tail = _mm256_i64gather_pd(reinterpret_cast<const double*>(exp_table), index, 8);
  const __m256i high = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(exp_table + 1), index, 8);
  const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(high, top));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d low_terms = _mm256_fmadd_pd(r, _mm256_set1_pd(c3), _mm256_set1_pd(c2));
  const __m256d high_terms = _mm256_fmadd_pd(r, _mm256_set1_pd(c5), _mm256_set1_pd(c4));
  __m256d sum = _mm256_add_pd(tail, r);
  sum = _mm256_fmadd_pd(low_terms, r2, sum);
  sum = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), high_terms, sum);
  return _mm256_fmadd_pd(scale, sum, scale);
}

// Lanes outside the fast path, as a bit mask.
__attribute__((target("avx2,fma"))) inline int outside_fast_path4(__m256d x) {
  const __m256i magnitude = _mm256_and_si256(_mm256_castpd_si256(x),
                                             _mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256i below = _mm256_cmpgt_epi64(_mm256_set1_epi64x(fast_low_bits), magnitude);
  const __m256i above = _mm256_cmpgt_epi64(magnitude, _mm256_set1_epi64x(fast_end_bits - 1));
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(below, above)));
}

__attribute__((target("avx2,fma"))) inline void exp_block4(const double* x, double* y) {
  const __m256d v = _mm256_loadu_pd(x);
  const int outside = outside_fast_path4(v);
  _mm256_storeu_pd(y, exp_fast4(v));
  if (outside != 0) {
    // y may be x: the arguments are taken from the register.
    double arguments[4];
    _mm256_storeu_pd(arguments, v);
    for (int lane = 0; lane < 4; ++lane) {
      if (outside & (1 << lane)) y[lane] = exp_outside_fast_path(arguments[lane]);
    }
  }
}

__attribute__((target("avx2,fma"))) void exp_avx2(const double* x, double* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) exp_block4(x + i, y + i);
  if (i < n) {
    double in[4] = {1.0, 1.0, 1.0, 1.0}, out[4];
    std::memcpy(in, x + i, (n - i) * sizeof(double));
    exp_block4(in, out);
    std::memcpy(y + i, out, (n - i) * sizeof(double));
  }
}

__attribute__((target("avx512f"))) inline __m512d exp_fast8(__m512d x) {
  const __m512d shift = _mm512_set1_pd(round_shift);
  const __m512d kd_shifted = _mm512_fmadd_pd(x, _mm512_set1_pd(inv_ln2_n), shift);
  const __m512i ki = _mm512_castpd_si512(kd_shifted);
  const __m512d kd = _mm512_sub_pd(kd_shifted, shift);
  __m512d r = _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_hi_n), x);
  r = _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_lo_n), r);
  const __m512i index = _mm512_slli_epi64(_mm512_and_si512(ki, _mm512_set1_epi64(127)), 1);
  const __m512i top = _mm512_slli_epi64(ki, 45);
  const __m512d tail = _mm512_i64gather_pd(index, exp_table, 8);
  const __m512i high = _mm512_i64gather_epi64(index, exp_table + 1, 8);
  const __m512d scale = _mm512_castsi512_pd(_mm512_add_epi64(high, top));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d low_terms = _mm512_fmadd_pd(r, _mm512_set1_pd(c3), _mm512_set1_pd(c2));
  const __m512d high_terms = _mm512_fmadd_pd(r, _mm512_set1_pd(c5), _mm512_set1_pd(c4));
  __m512d sum = _mm512_add_pd(tail, r);
  sum = _mm512_fmadd_pd(low_terms, r2, sum);
  sum = _mm512_fmadd_pd(_mm512_mul_pd(r2, r2), high_terms, sum);
  return _mm512_fmadd_pd(scale, sum, scale);
}

__attribute__((target("avx512f"))) inline void exp_block8(const double* x, double* y) {
  const __m512d v = _mm512_loadu_pd(x);
  const __m512i magnitude = _mm512_and_si512(_mm512_castpd_si512(v),
                                             _mm512_set1_epi64(0x7fffffffffffffff));
  const __mmask8 fast =
      _mm512_cmp_epi64_mask(magnitude, _mm512_set1_epi64(fast_low_bits), _MM_CMPINT_NLT) &
      _mm512_cmp_epi64_mask(magnitude, _mm512_set1_epi64(fast_end_bits), _MM_CMPINT_LT);
  _mm512_storeu_pd(y, exp_fast8(v));
  if (fast != 0xff) {
    double arguments[8];
    _mm512_storeu_pd(arguments, v);
    for (int lane = 0; lane < 8; ++lane) {
      if (!(fast & (1 << lane))) y[lane] = exp_outside_fast_path(arguments[lane]);
    }
  }
}

__attribute__((target("avx512f"))) void exp_avx512(const double* x, double* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) exp_block8(x + i, y + i);
  if (i < n) {
    double in[8] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, out[8];
    std::memcpy(in, x + i, (n - i) * sizeof(double));
    exp_block8(in, out);
    std::memcpy(y + i, out, (n - i) * sizeof(double));
  }
}

// The arguments of the self-test, more than 2^16 of them: every table entry
// at 128 places spread over the whole range of results, uniform arguments
// over both signs, magnitudes spread evenly in their exponent from far below
// 2^-54 to beyond 1024, and each boundary and special value with its
// neighbouring doubles.
std::vector<double> self_test_arguments() {
  std::vector<double> arguments;
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto uniform = [&state]() {  // splitmix64, in [0, 1)
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return double(z >> 11) * 0x1p-53;
  };
  const double step = 0x1.62e42fefa39efp-8;  // ln2 / 128
  for (int entry = 0; entry < 128; ++entry) {
    for (int place = 0; place < 128; ++place) {
      // k = 128 m - entry with m from 8 down to -666 (x near -460), off by
      // up to half a step either way.
      const double m = place < 17 ? place - 8 : -(place - 16) * 6.0;
      const double k = 128 * m - entry;
      arguments.push_back((k + (uniform() - 0.5)) * step);
    }
  }
  for (int i = 0; i < 32768; ++i) arguments.push_back(uniform() * 1460.0 - 750.0);
  for (int i = 0; i < 8192; ++i) {
    const double magnitude = std::ldexp(1.0 + uniform(), int(uniform() * 75) - 64);
    arguments.push_back(i % 2 == 0 ? -magnitude : magnitude);
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double boundaries[] = {0x1p-54, 512.0, 708.0, 708.3964185322641, 709.782712893384,
                               745.0, 745.1332191019411, 745.1332191019412, 1024.0,
                               0x1p-1074, 0x1p-1022, 1.0, std::numeric_limits<double>::max()};
  for (double b : boundaries) {
    for (double sign : {1.0, -1.0}) {
      double below = sign * b, above = sign * b;
      arguments.push_back(below);
      for (int i = 0; i < 16; ++i) {
        below = std::nextafter(below, -inf);
        above = std::nextafter(above, inf);
        arguments.push_back(below);
        arguments.push_back(above);
      }
    }
  }
  const std::uint64_t nan_bits[] = {0x7ff8000000000000u, 0xfff8000000000000u,
                                    0x7ff80000deadbeefu, 0x7ff00000000007a2u,
                                    0xfff0000000000001u};
  for (std::uint64_t bits : nan_bits) {
    double nan;
    std::memcpy(&nan, &bits, sizeof nan);
    arguments.push_back(nan);
  }
  for (double special : {0.0, -0.0, inf, -inf}) arguments.push_back(special);
  return arguments;
}

bool agrees(void (*evaluate)(const double*, double*, std::size_t),
            double (*reference)(double)) {
  const std::vector<double> arguments = self_test_arguments();
  std::vector<double> results(arguments.size());
  evaluate(arguments.data(), results.data(), arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const double expected = reference(arguments[i]);
    if (std::memcmp(&expected, &results[i], sizeof expected) != 0) return false;
  }
  // In place, and on a length that leaves a partial block at the end.
  std::vector<double> in_place(arguments.begin(), arguments.end() - 3);
  evaluate(in_place.data(), in_place.data(), in_place.size());
  return std::memcmp(in_place.data(), results.data(), in_place.size() * sizeof(double)) == 0;
}

double c_library_exp(double x) { return std::exp(x); }

// The features glibc requires before it runs its FMA build of exp().
bool processor_has(exp_path path) {
  switch (path) {
    case exp_path::baseline:
      return true;
    case exp_path::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case exp_path::avx512:
      // 512-bit code only where it runs at full clock, as for the Laplace
      // kernel: AMD's processors.
      return processor_has(exp_path::avx2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_is("amd");
  }
  return false;
}

void (*evaluation(exp_path path))(const double*, double*, std::size_t) {
  switch (path) {
    case exp_path::avx2:
      return exp_avx2;
    case exp_path::avx512:
      return exp_avx512;
    case exp_path::baseline:
      break;
  }
  return exp_scalar;
}

// Switched off paths stay off for the life of the process.
std::atomic<bool> switched_off[3];

// Each vector path is tested once, at its first use, thread-safely.
bool avx2_passed() {
  static const bool passed = processor_has(exp_path::avx2) && agrees(exp_avx2, c_library_exp);
  return passed;
}

bool avx512_passed() {
  static const bool passed =
      processor_has(exp_path::avx512) && agrees(exp_avx512, c_library_exp);
  return passed;
}

bool proven(exp_path path) {
  if (switched_off[int(path)].load(std::memory_order_relaxed)) return false;
  switch (path) {
    case exp_path::avx2:
      return avx2_passed();
    case exp_path::avx512:
      return avx512_passed();
    case exp_path::baseline:
      break;
  }
  return true;
}
#endif

exp_path cap_from_environment() {
  const char* cap = std::getenv("BEXIL_VECTOR_PATH");
  if (cap && std::strcmp(cap, "baseline") == 0) return exp_path::baseline;
  if (cap && std::strcmp(cap, "avx2") == 0) return exp_path::avx2;
  return exp_path::avx512;
}

std::atomic<int>& cap() {
  static std::atomic<int> value{static_cast<int>(cap_from_environment())};
  return value;
}

}  // namespace

void exp_array_read_cap() { cap().store(int(cap_from_environment()), std::memory_order_relaxed); }

exp_path exp_array_path() {
#ifdef BEXIL_VECTOR_EXP
  const int widest = cap().load(std::memory_order_relaxed);
  for (int path = widest; path > int(exp_path::baseline); --path) {
    if (proven(exp_path(path))) return exp_path(path);
  }
#endif
  return exp_path::baseline;
}

void exp_array(const double* x, double* y, std::size_t n) {
#ifdef BEXIL_VECTOR_EXP
  evaluation(exp_array_path())(x, y, n);
#else
  exp_scalar(x, y, n);
#endif
}

bool exp_gate_check(exp_path path, double (*reference)(double)) {
#ifdef BEXIL_VECTOR_EXP
  if (path == exp_path::baseline || !processor_has(path)) return false;
  const bool agreed = agrees(evaluation(path), reference);
  if (!agreed) switched_off[int(path)].store(true, std::memory_order_relaxed);
  return agreed;
#else
  (void)path;
  (void)reference;
  return false;
#endif
}

}  // namespace bexil
