// The formulas are sums over the set partitions of index tuples; see
// R/null_moments.R for their derivation. Every operation is rounded on its
// own, in the order written, so that no multiply and add may be fused.
#include "../shared/fp_contract_off.h"

#include "null_moments.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bexil {

namespace {

// Double-double numbers: value hi + lo, |lo| at most half an ulp of hi, from
// error-free sums and products (Dekker's splitting of each factor, since no
// operation is fused), about 32 significant digits.
struct dd {
  double hi, lo;
  dd(double v = 0.0) : hi(v), lo(0.0 * v) {}
  dd(double h, double l) : hi(h), lo(l) {}
};

dd two_sum(double a, double b) {
  const double s = a + b;
  const double v = s - a;
  return dd(s, (a - (s - v)) + (b - v));
}

dd fast_two_sum(double a, double b) {
  const double s = a + b;
  return dd(s, b - (s - a));
}

dd two_product(double a, double b) {
  const double p = a * b;
  const double split_a = 134217729.0 * a;
  const double a_hi = split_a - (split_a - a);
  const double a_lo = a - a_hi;
  const double split_b = 134217729.0 * b;
  const double b_hi = split_b - (split_b - b);
  const double b_lo = b - b_hi;
  return dd(p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo);
}

dd operator-(const dd& x) { return dd(-x.hi, -x.lo); }

dd operator+(const dd& x, const dd& y) {
  const dd s = two_sum(x.hi, y.hi);
  const dd t = two_sum(x.lo, y.lo);
  const dd u = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(u.hi, u.lo + t.lo);
}

dd operator-(const dd& x, const dd& y) { return x + (-y); }

dd operator*(const dd& x, const dd& y) {
  const dd p = two_product(x.hi, y.hi);
  return fast_two_sum(p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi));
}

// Division by a double: one correction of the quotient from its exact
// remainder.
dd operator/(const dd& x, double y) {
  const double q = x.hi / y;
  const dd p = two_product(q, y);
  const dd r = x + dd(-p.hi, -p.lo);
  return fast_two_sum(q, (r.hi + r.lo) / y);
}

// pmax() of R: NaN when either is.
double max_of(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  return std::max(a, b);
}

double to_double(double x) { return x; }
double to_double(const dd& x) { return x.hi + x.lo; }

// x / (n)_m, divided by n, n - 1, ... in turn.
template <typename T>
T falling(T x, double n, int m) {
  for (int i = 0; i < m; ++i) x = x / (n - i);
  return x;
}

// Each variable's expectation for each partition that involves its kernel.
enum factor { s1_f, s2_f, shared_f, apart4_f, a_f, with_row_f, apart3_f, c_f, rows_apart_f, factors };

template <typename T>
null_moments_result moments_in(const double* averages, std::size_t d, double n) {
  const double n2 = n * n;
  const T one(1.0);
  T product[factors];
  for (std::size_t v = 0; v < d; ++v) {
    const T a = one * T(averages[3 * v]);
    const T b = one * T(averages[3 * v + 1]);
    const T c = one * T(averages[3 * v + 2]);
    const T total = a * T(n2);
    const T s1 = total - T(n);
    const T s2 = b * T(n2) - T(n);
    const T squares = c * T(n2) * T(n);
    const T q = squares - T(n) - T(2.0) * s1;
    const T s1_q = s1 + q;
    const T f[factors] = {
        falling(s1, n, 2),
        falling(s2, n, 2),
        falling(q - s2, n, 3),
        falling(s1 * s1 - T(4.0) * q + T(2.0) * s2, n, 4),
        a,
        falling(s1_q, n, 2) / n,
        falling(total * s1 - T(2.0) * s1_q, n, 3) / n,
        c,
        falling((total * total - squares) / n2, n, 2)};
    for (int i = 0; i < factors; ++i) product[i] = v == 0 ? f[i] : product[i] * f[i];
  }
  // The falling factorials (n)_2, (n)_3 and (n)_4.
  const T count2 = one * T(n) * T(n - 1);
  const T count3 = count2 * T(n - 2);
  const T count4 = count3 * T(n - 3);
  // With M1 = 1 / n + M1', M1' the off-diagonal part, only the partitions
  // that keep j from k (and j' from k') remain.
  const T m1 = count2 * product[s1_f] / n2;
  const T m3 = product[a_f];
  const T centred = m1 - T(2.0) * m3;
  const T terms[4] = {
      (count2 * T(2.0) * product[s2_f] + count3 * T(4.0) * product[shared_f] +
       count4 * product[apart4_f]) / n2 / n2,
      T(-4.0) * (count2 * T(2.0) * product[with_row_f] + count3 * product[apart3_f]) / n2 / n,
      T(4.0) * (T(n) * product[c_f] + count2 * product[rows_apart_f]) / n2,
      -(centred * centred)};
  const T variance = (((terms[0] + terms[1]) + terms[2]) + terms[3]) * T(n2);
  double largest = 0.0;
  for (const T& t : terms) largest = max_of(largest, std::fabs(to_double(t)));
  // The mean's own subtraction cancels about log10(n) digits.
  const double mean_part = to_double(m1 - m3);
  const double v = to_double(variance);
  null_moments_result out;
  out.mean = 1 + n * mean_part;
  out.variance = v;
  out.cancellation = max_of(largest * n2 / std::fabs(v),
                            std::fabs(to_double(m3)) / std::fabs(mean_part));
  return out;
}

}  // namespace

null_moments_result null_moments(const double* averages, std::size_t d, double n,
                                 moments_arithmetic arithmetic) {
  if (arithmetic == moments_arithmetic::double_double) {
    return moments_in<dd>(averages, d, n);
  }
  const null_moments_result plain = moments_in<double>(averages, d, n);
  if (arithmetic == moments_arithmetic::plain) return plain;
  // Rounding of the terms, each a product of up to d + 10 roundings, is
  // magnified by the largest term over the result.
  const double digits_lost =
      plain.cancellation * (double(d) + 10) * 2.220446049250313080847e-16;
  if (digits_lost <= 1e-7) return plain;
  return moments_in<dd>(averages, d, n);
}

}  // namespace bexil
