// The distances must be the doubles of R's own arithmetic, one rounding per
// operation, so no multiplication and addition may be fused into one
// instruction, whatever the compiler's default.
#include "../shared/fp_contract_off.h"

#include "median_distance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bexil {

// Non-negative doubles, +Inf included, are ordered as their bit patterns read
// as unsigned integers. Both ways of selection below work on those patterns:
// the k-th smallest distance is the smallest pattern t at which at least k
// distances are <= t, and the patterns' top bits sort the distances into
// ordered bins. Whatever the route, the answer is a distance itself, never a
// value computed from counts.

namespace {

using bits = std::uint64_t;

constexpr bits infinity_bits = 0x7FF0000000000000;

bits bits_of(double v) {
  bits u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

double double_of(bits u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// The rank (1-based) of the median among m values that follow `below`
// smaller ones: the middle one, and for an even m the upper of the two
// middle ones, the order statistic that dHSIC's median heuristic takes.
std::uint64_t median_rank(std::uint64_t m, std::uint64_t below) {
  return below + m / 2 + 1;
}

// Counts work done and asks the poll about every millisecond.
class work_meter {
public:
  explicit work_meter(const median_interrupt_poll& poll) : poll_(poll) { check(); }

  void add(std::uint64_t units) {
    done_ += units;
    if (done_ >= units_per_poll) {
      done_ = 0;
      check();
    }
  }

private:
  static constexpr std::uint64_t units_per_poll = std::uint64_t(1) << 20;

  void check() const {
    if (poll_ && poll_()) throw median_interrupted();
  }

  const median_interrupt_poll& poll_;
  std::uint64_t done_ = 0;
};

// ---- One column: the differences of sorted values -------------------------

// std::sort in blocks, then merges of doubling width, so that the poll is
// asked between steps of bounded length.
void sort_polled(std::vector<double>& v, work_meter& meter) {
  constexpr std::size_t block = std::size_t(1) << 16;
  const std::size_t n = v.size();
  for (std::size_t lo = 0; lo < n; lo += block) {
    std::sort(v.begin() + lo, v.begin() + std::min(lo + block, n));
    meter.add(16 * block);
  }
  for (std::size_t width = block; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      std::inplace_merge(v.begin() + lo, v.begin() + lo + width,
                         v.begin() + std::min(lo + 2 * width, n));
      meter.add(2 * width);
    }
  }
}

// With v ascending, the rounded difference v[k] - v[j] falls as j rises
// towards k and rises with k for a fixed j: the differences form a sorted
// matrix, row k holding v[k] - v[k - 1 - i] for i = 0 .. k - 1 in ascending
// order, and every column ascending too. A distance is the square of a
// difference, and rounding a square never reverses the order of two
// differences, so the distance of a given rank is the square of the
// difference of that rank: the selection runs on differences.
//
// For a value t, the entries of row k that are <= t (or < t) are those with
// j in [p_k, k) for a p_k that never falls as k rises: one sweep of a pointer
// per threshold counts them in every row at once.

// Per row, the count of entries below and at most each of two thresholds.
struct threshold_counts {
  std::size_t* below_low;
  std::size_t* at_most_low;
  std::size_t* below_high;
  std::size_t* at_most_high;
  std::uint64_t totals[4];
};

// Counts at low <= high in one sweep over the rows.
void count_two(const std::vector<double>& v, double low, double high,
               threshold_counts& c, work_meter& meter) {
  const std::size_t n = v.size();
  std::size_t p[4] = {0, 0, 0, 0};
  std::uint64_t t[4] = {0, 0, 0, 0};
  for (std::size_t k = 1; k < n; ++k) {
    const double vk = v[k];
    while (p[0] < k && vk - v[p[0]] >= low) ++p[0];
    while (p[1] < k && vk - v[p[1]] > low) ++p[1];
    while (p[2] < k && vk - v[p[2]] >= high) ++p[2];
    while (p[3] < k && vk - v[p[3]] > high) ++p[3];
    c.below_low[k] = k - p[0];
    c.at_most_low[k] = k - p[1];
    c.below_high[k] = k - p[2];
    c.at_most_high[k] = k - p[3];
    t[0] += k - p[0];
    t[1] += k - p[1];
    t[2] += k - p[2];
    t[3] += k - p[3];
  }
  std::copy(t, t + 4, c.totals);
  meter.add(8 * n);
}

double row_entry(const std::vector<double>& v, std::size_t k, std::size_t i) {
  return v[k] - v[k - 1 - i];
}

// The rank-th smallest difference (1-based), by selection in the sorted
// matrix as for the Hodges-Lehmann and Shamos estimators: each row keeps a
// band [lo_k, hi_k) of candidates, the entries ranked below the bands number
// the sum of the lo_k, and every round takes s candidates evenly spaced
// through the bands, counts at two of their order statistics that bracket
// the rank and narrows every band to the values between them. A round costs
// O(n + s) and keeps about 2 / sqrt(s) of the candidates, so that a few
// rounds bring n^2 / 2 candidates down to O(n), which are selected among
// directly: O(n log n) with the sort, where a bisection over the values
// would count all pairs some 64 times. The answer is a difference itself,
// and which one does not depend on the route.
double ranked_difference(const std::vector<double>& v, std::uint64_t rank,
                         work_meter& meter) {
  const std::size_t n = v.size();
  std::vector<std::size_t> room(6 * n, 0);
  std::size_t* lo = room.data();
  std::size_t* hi = lo + n;
  threshold_counts counts{hi + n, hi + 2 * n, hi + 3 * n, hi + 4 * n, {}};
  for (std::size_t k = 0; k < n; ++k) hi[k] = k;
  const std::size_t samples = std::min<std::size_t>(8192, std::max<std::size_t>(256, n));
  const std::uint64_t collectable = std::max<std::uint64_t>(1024, 2 * std::uint64_t(n));
  std::vector<double> sample(samples);
  for (;;) {
    std::uint64_t left = 0, ranked_below = 0;
    for (std::size_t k = 1; k < n; ++k) {
      left += hi[k] - lo[k];
      ranked_below += lo[k];
    }
    const std::uint64_t within = rank - ranked_below;  // rank among candidates
    if (left <= collectable) {
      sample.resize(left);
      double* to = sample.data();
      for (std::size_t k = 1; k < n; ++k) {
        for (std::size_t i = lo[k]; i < hi[k]; ++i) *to++ = row_entry(v, k, i);
      }
      meter.add(n + 4 * left);
      const auto nth = sample.begin() + (within - 1);
      std::nth_element(sample.begin(), nth, sample.end());
      return *nth;
    }
    // Candidates number m (s + 1/2) left / s, m < s, in the order of the rows.
    std::size_t k = 1;
    std::uint64_t passed = 0;  // candidates of the rows before k
    for (std::size_t m = 0; m < samples; ++m) {
      const std::uint64_t at = (2 * std::uint64_t(m) + 1) * left / (2 * samples);
      while (passed + (hi[k] - lo[k]) <= at) {
        passed += hi[k] - lo[k];
        ++k;
      }
      sample[m] = row_entry(v, k, lo[k] + std::size_t(at - passed));
    }
    meter.add(n + 4 * samples);
    // The rank's place among the samples, widened either way by two
    // standard deviations of the rank of a random sample's quantile.
    const double centre = double(within) / double(left) * double(samples);
    const double spread = std::sqrt(double(samples));
    const std::size_t first = std::min(
        samples - 1, std::size_t(std::max(0.0, std::floor(centre - spread))));
    const std::size_t last =
        std::size_t(std::min(double(samples - 1), std::ceil(centre + spread)));
    std::nth_element(sample.begin(), sample.begin() + first, sample.end());
    if (last > first) {
      std::nth_element(sample.begin() + first + 1, sample.begin() + last, sample.end());
    }
    const double low = sample[first], high = sample[last];
    count_two(v, low, high, counts, meter);
    const std::uint64_t* total = counts.totals;
    const std::size_t* to_hi = nullptr;
    const std::size_t* to_lo = nullptr;
    if (rank <= total[0]) {
      to_hi = counts.below_low;
    } else if (rank <= total[1]) {
      return low;
    } else if (rank <= total[2]) {
      to_lo = counts.at_most_low;
      to_hi = counts.below_high;
    } else if (rank <= total[3]) {
      return high;
    } else {
      to_lo = counts.at_most_high;
    }
    for (std::size_t r = 1; r < n; ++r) {
      if (to_lo) lo[r] = std::max(lo[r], to_lo[r]);
      if (to_hi) hi[r] = std::min(hi[r], to_hi[r]);
    }
  }
}

double median_one_column(const double* x, std::size_t n, bool positive_only,
                         work_meter& meter) {
  std::vector<double> v(x, x + n);
  sort_polled(v, meter);
  const std::uint64_t pairs = std::uint64_t(n) * (n - 1) / 2;
  // A rounded difference is 0 only between equal values: the zero distances
  // are the pairs within runs of equal sorted values.
  std::uint64_t zeros = 0;
  if (positive_only) {
    std::size_t run = 1;
    for (std::size_t k = 1; k <= n; ++k) {
      if (k < n && v[k] == v[k - 1]) {
        ++run;
      } else {
        zeros += std::uint64_t(run) * (run - 1) / 2;
        run = 1;
      }
    }
  }
  if (zeros == pairs) return 0.0;
  const double d = ranked_difference(v, median_rank(pairs - zeros, zeros), meter);
  return d * d;
}

// ---- Several columns: radix selection over passes of all pairs ------------

// Four doubles at a time, on whatever vector registers the target has;
// lane-wise IEEE arithmetic gives the doubles of one element at a time.
typedef double four_doubles __attribute__((vector_size(32), aligned(8)));

// By reference only: by value, the calling convention of a vector would
// depend on the target.
void load(four_doubles& to, const double* from) {
  std::memcpy(&to, from, sizeof to);
}

// d2[i] = D(j, k0 + i) for i < m, each summed over the columns in order. The
// terms are (x[k, l] - x[j, l])^2, the same doubles as (x[j, l] - x[k, l])^2
// since a rounded difference only changes sign when its operands are swapped.
void distances(const double* x, std::size_t n, std::size_t q, std::size_t j,
               std::size_t k0, std::size_t m, double* d2) {
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const double* at = x + k0 + i;
    four_doubles v, d, sum;
    load(v, at);
    d = v - x[j];
    sum = d * d;
    for (std::size_t l = 1; l < q; ++l) {
      load(v, at + l * n);
      d = v - x[l * n + j];
      sum = sum + d * d;
    }
    std::memcpy(d2 + i, &sum, sizeof sum);
  }
  for (; i < m; ++i) {
    const double* at = x + k0 + i;
    double d = at[0] - x[j];
    double sum = d * d;
    for (std::size_t l = 1; l < q; ++l) {
      d = at[l * n] - x[l * n + j];
      sum = sum + d * d;
    }
    d2[i] = sum;
  }
}

// Visits the distances of all pairs j < k, for each j a chunk of consecutive
// k at a time.
template <typename Visit>
void for_each_distance(const double* x, std::size_t n, std::size_t q,
                       work_meter& meter, Visit&& visit) {
  constexpr std::size_t chunk = 512;
  double d2[chunk];
  for (std::size_t j = 0; j + 1 < n; ++j) {
    for (std::size_t k0 = j + 1; k0 < n; k0 += chunk) {
      const std::size_t m = std::min(chunk, n - k0);
      distances(x, n, q, j, k0, m, d2);
      visit(static_cast<const double*>(d2), m);
      meter.add(m * q);
    }
  }
}

// The distances whose patterns u have u >> shift == prefix; shift 63 takes
// them all.
struct bin {
  bits prefix;
  unsigned shift;

  bool holds(bits u) const { return (u >> shift) == prefix; }
};

// Each pass refines a bin by up to 16 more bits: 63 = 16 + 16 + 16 + 15.
unsigned next_shift(unsigned shift) { return shift > 16 ? shift - 16 : 0; }

// Position of the rank-th (1-based) value among the sub-bins counted; the
// rank becomes the rank within that sub-bin.
std::size_t locate(const std::vector<std::uint64_t>& counts, std::uint64_t& rank) {
  std::size_t key = 0;
  while (rank > counts[key]) rank -= counts[key++];
  return key;
}

struct multi_column {
  const double* x;
  std::size_t n, q;
  work_meter& meter;

  // Counts of the distances in b by their next bits, and of the zero ones.
  std::uint64_t histogram(const bin& b, unsigned shift,
                          std::vector<std::uint64_t>& counts) {
    const bits mask = (bits(1) << (b.shift - shift)) - 1;
    counts.assign(std::size_t(mask) + 1, 0);
    std::uint64_t* c = counts.data();
    std::uint64_t zeros = 0;
    for_each_distance(x, n, q, meter, [&](const double* d2, std::size_t m) {
      for (std::size_t i = 0; i < m; ++i) {
        const bits u = bits_of(d2[i]);
        zeros += u == 0;
        if (b.holds(u)) ++c[(u >> shift) & mask];
      }
    });
    return zeros;
  }

  std::vector<double> collect(const bin& b, std::uint64_t count) {
    std::vector<double> values;
    values.reserve(count);
    for_each_distance(x, n, q, meter, [&](const double* d2, std::size_t m) {
      for (std::size_t i = 0; i < m; ++i) {
        if (b.holds(bits_of(d2[i]))) values.push_back(d2[i]);
      }
    });
    return values;
  }

};

// The value of the given rank (1-based).
double ranked_value(std::vector<double>& values, std::uint64_t rank) {
  const auto nth = values.begin() + (rank - 1);
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

double median_several_columns(const double* x, std::size_t n, std::size_t q,
                              bool positive_only, work_meter& meter) {
  multi_column pairs{x, n, q, meter};
  const std::uint64_t count = std::uint64_t(n) * (n - 1) / 2;
  // Bins are refined until the one holding the middle has at most this many
  // distances, which are then collected and selected among.
  const std::uint64_t collectable = 4 * std::uint64_t(n);
  const bin everything{0, 63};

  if (count <= collectable) {
    std::vector<double> values = pairs.collect(everything, count);
    if (positive_only) values.erase(std::remove(values.begin(), values.end(), 0.0), values.end());
    if (values.empty()) return 0.0;
    return ranked_value(values, median_rank(values.size(), 0));
  }

  std::vector<std::uint64_t> counts;
  unsigned shift = next_shift(everything.shift);
  const std::uint64_t zeros = pairs.histogram(everything, shift, counts);
  const std::uint64_t ignored = positive_only ? zeros : 0;
  if (ignored == count) return 0.0;
  std::uint64_t rank = median_rank(count - ignored, ignored);
  std::size_t key = locate(counts, rank);
  bin median{bits(key), shift};
  for (;;) {
    if (median.shift == 0) return double_of(median.prefix);
    const std::uint64_t in_bin = counts[key];
    if (in_bin <= collectable) {
      std::vector<double> values = pairs.collect(median, in_bin);
      return ranked_value(values, rank);
    }
    shift = next_shift(median.shift);
    pairs.histogram(median, shift, counts);
    const bits parent = median.prefix << (median.shift - shift);
    key = locate(counts, rank);
    median = bin{parent | key, shift};
  }
}

}  // namespace

double median_sq_distance(const double* x, std::size_t n, std::size_t q,
                          bool positive_only,
                          const median_interrupt_poll& interrupted) {
  work_meter meter(interrupted);
  return q == 1 ? median_one_column(x, n, positive_only, meter)
                : median_several_columns(x, n, q, positive_only, meter);
}

}  // namespace bexil
