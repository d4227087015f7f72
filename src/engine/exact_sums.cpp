// The exact sums of the pass (exact_sum and engine_sums, w_engine.h).
#include "../shared/fp_contract_off.h"

#include "w_engine.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace bexil {

// Keeps sums in fixed point, a whole part and a fraction in units of 2^-64, so that totals are
// integer additions and do not depend on the order or grouping of the terms. Doubles are split on
// the way in and rounded only in value(); engine_sums merges partial sums entry by entry in the
// same way.
void exact_sum::add(double x) {
  double whole_part = std::floor(x);
  double rest = x - whole_part;
  // Just below a negative whole number, x - floor(x) rounds up to 1.
  if (rest >= 1.0) {
    whole_part += 1.0;
    rest = 0.0;
  }
  exact_sum term;
  term.whole = static_cast<std::int64_t>(whole_part);
  // With rest below 1 the scaled value fits 64 bits: -1.25 gives whole -2 and fraction 0.75 *
  // 2^64.
  term.fraction = static_cast<std::uint64_t>(std::ldexp(rest, 64));
  add(term);
}

void exact_sum::add(const exact_sum& other) {
  const std::uint64_t fraction_sum = fraction + other.fraction;
  // Unsigned addition wraps, so a sum below an operand signals a carry: 0.75 + 0.5 leaves 0.25 and
  // carries 1.
  whole += other.whole + (fraction_sum < fraction ? 1 : 0);
  fraction = fraction_sum;
}

double exact_sum::value() const {
  return static_cast<double>(whole) + std::ldexp(static_cast<double>(fraction), -64);
}

void engine_sums::reset(std::size_t n, std::size_t V) {
  P = exact_sum();
  sq.assign(V, exact_sum());
  row.assign(n * V, exact_sum());
}

void engine_sums::add(const engine_sums& other) {
  if (other.row.size() != row.size() || other.sq.size() != sq.size()) {
    throw std::invalid_argument("the sums do not fit one another");
  }
  P.add(other.P);
  for (std::size_t v = 0; v < sq.size(); ++v) sq[v].add(other.sq[v]);
  for (std::size_t i = 0; i < row.size(); ++i) row[i].add(other.row[i]);
}

}  // namespace bexil
