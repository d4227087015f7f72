// The engine: W of a sample of several variables, the kernel averages of
// the gamma approximation, and W under permutations of the rows. Plain C++,
// neither R nor Armadillo, so that it can be built and checked on its own.
//
// The data are an n-by-p column-major matrix whose columns form V variables,
// variable v taking sizes[v] consecutive columns. Each column has a kernel.
// A numeric column (Gaussian, exponential or Laplace) is already divided by
// its variable's bandwidth; with d_l = x[j, l] - x[k, l], its variable's
// kernel between rows j and k has the factor exp(-sum of d_l^2 over its
// Gaussian columns), exp(-sqrt(sum of d_l^2 over its exponential columns))
// and 1/(1 + d_l^2) for each Laplace column. A discrete column
// holds category codes, and contributes the factor 1 when the codes of rows
// j and k are equal, else 0. A Gram column holds row numbers 0 .. n - 1 and
// its own symmetric n-by-n matrix G with a unit diagonal, and contributes
// G[x[j, l], x[k, l]]: permuting the rows permutes the row numbers, so the
// replicates need no permuted copy of G. W is n (M1 - 2 M2 + M3):
// M1 the mean over the n^2 ordered pairs of the product of the variables'
// kernels, M2 the mean over rows of the product of the variables' row means,
// M3 the product of the variables' mean kernels.
#ifndef BEXIL_W_ENGINE_H
#define BEXIL_W_ENGINE_H

#include "thread_pool.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace bexil {

enum class column_kernel { gaussian, laplace, discrete, gram, exponential };

struct engine_data {
  const double* x;  // n * p doubles, column after column, all finite
  std::size_t n;    // at least 2
  std::vector<std::size_t> sizes;  // each at least 1
  std::vector<column_kernel> kernels;  // one per column
  // One per column: a Gram column's matrix (n * n doubles, column after
  // column), nullptr for the others.
  std::vector<const double*> grams;
};

// What permutation replicates need of the unpermuted data besides the data:
// each variable's row means of its kernel (variable v's at v n) and M3,
// neither of which a permutation changes.
struct engine_base {
  double M3 = 1.0;
  std::vector<double> row_mean;
};

// A sum whose value does not depend on the order in which its terms were
// added: a fixed-point number with 64 bits before the point (signed) and 64
// after. A term is cut to a multiple of 2^-64 (it loses less than 2^-64,
// far below the rounding of the sums it is part of, which count the kernel's
// diagonal of ones) and must be below 2^63 in magnitude; kernel sums over at
// most 2^31 rows are. So sums over tiles computed by any threads or machines
// in any order give the same doubles.
struct exact_sum {
  std::int64_t whole = 0;
  std::uint64_t fraction = 0;  // in units of 2^-64
  void add(double x);
  void add(const exact_sum& other);
  double value() const;
};

// Everything W and the gamma moments need of the pairs of rows, as exact
// sums over tiles: the joint kernel P, each variable's squared kernels
// (sq[v]) and kernel row sums (row[v n + j]), the diagonal left out.
struct engine_sums {
  exact_sum P;
  std::vector<exact_sum> sq;
  std::vector<exact_sum> row;
  void reset(std::size_t n, std::size_t V);  // zeros for n rows, V variables
  void add(const engine_sums& other);        // throws when they do not fit
};

// The rows cut into blocks, the first row of each then n: how many depends on
// n alone (one block below 2^15 pairs, one per 300 rows up to 64 from 19,200
// rows on). Tile t pairs the rows of two blocks I <= J; there are
// T (T + 1) / 2 tiles for T blocks.
std::vector<std::size_t> engine_blocks(std::size_t n);
std::size_t engine_tile_count(std::size_t n);

// Adds the sums of the listed tiles (numbers below engine_tile_count(n)) to
// `into`, reset for the data beforehand, on `threads` threads. The squared
// kernels are summed only with `moments`. Sums of disjoint sets of tiles,
// added together, give what all tiles give at once, to the bit.
void engine_tile_sums(const engine_data& data, const std::size_t* tiles, std::size_t count,
                      unsigned threads, const engine_poll& poll, bool moments,
                      engine_sums& into);

// W from the sums of all tiles, with the replicates' base and the gamma
// moments as engine_w gives them.
double engine_finish(const engine_data& data, const engine_sums& sums, double* moments,
                     engine_base* base = nullptr);

// Throws std::invalid_argument for data that break the conditions of
// engine_data (see engine_w).
void check_engine_data(const engine_data& data);

// W of the data: every tile's sums, then engine_finish. With `base` non-null
// it also receives the replicates' base. With `moments` non-null it also
// receives, variable after variable, the gamma approximation's a_v, b_v and c_v: the mean kernel over
// the ordered pairs, the mean squared kernel, and the mean over rows of the
// squared row mean. W and the moments are the same doubles for any number of
// threads. Throws std::invalid_argument for data that break the conditions
// above (a Gram column must hold row numbers, and a variable's numeric
// columns share one kernel; that G is symmetric with a unit diagonal is the
// caller's to check), std::bad_alloc without memory, engine_interrupted when `poll`
// (asked only from the calling thread) answers true.
double engine_w(const engine_data& data, unsigned threads,
                const engine_poll& poll, double* moments,
                engine_base* base = nullptr);

// W of m permutation replicates into out[0 .. m - 1], given the base that
// engine_w gave for the same data, so that replicates in several calls take
// one pass over the unpermuted data. perms holds n row indices counted from
// 1 per column, V - 1 columns per replicate: replicate b takes row
// perms[(b (V - 1) + v - 1) n + j] of variable v (v >= 1, counted from 0) as
// its row j; variable 0 is never permuted. Each replicate is computed by one
// thread, so that no replicate depends on the number of threads; identity
// permutations give engine_w's W to rounding. Throws std::invalid_argument
// when the data have fewer than two variables, the base does not fit them or
// a column is not a permutation of 1 .. n, and otherwise as engine_w.
//
// With `draw`, perms only has to be room for the indices: the calling thread
// calls draw(b) for b = 0, 1, ... in order, which writes replicate b's V - 1
// columns where perms has them, while the workers compute the replicates
// already drawn, so that drawing (from a random number generator that only
// the calling thread may use) overlaps the computing.
using permutation_source = std::function<void(std::size_t replicate)>;

void engine_replicates(const engine_data& data, const engine_base& base,
                       const int* perms, std::size_t m, unsigned threads,
                       const engine_poll& poll, double* out,
                       const permutation_source& draw = permutation_source());

// Replicates of W at S = bases.size() scales at once, each replicate's
// permutation shared by all scales: out[b S + s] is replicate b's W at scale
// s. The numeric columns of `data` are divided by the bandwidths of the
// widest scale, scale 0; scale s divides every bandwidth by 2^s. A pair's
// Gaussian part exp(-|d|^2) is raised to the power 4 from one scale to the
// next, its exponential part to the power 2, so that every scale costs two
// or one multiplications per pair after one exp; discrete and Gram columns
// do not depend on the scale. bases[s] is engine_w's base at scale s.
// Laplace columns, whose kernel has no such powers, are refused with
// std::invalid_argument; otherwise as engine_replicates, each replicate on
// one thread, the same doubles on any number of threads.
void engine_multiscale_replicates(const engine_data& data,
                                  const std::vector<engine_base>& bases,
                                  const int* perms, std::size_t m, unsigned threads,
                                  const engine_poll& poll, double* out,
                                  const permutation_source& draw = permutation_source());

// Replicates of W of two variables for a family of kernel pairs, each
// replicate's permutation shared by every pair: out[b F + f] is replicate
// b's W for member f of F. Each side has its own kernels: kernel k of a side
// is exp(-|d|^2) (or exp(-|d|) when exponential) over its columns x, n rows
// each, already divided by its bandwidth, and then every entry of
// `squarings` names a kernel of the side, the one before squared that many
// times (the first, the exp itself squared so many times); a side's kernels
// are numbered in that order, kernel after kernel. Member f pairs the
// fixed side's kernel `fixed` with the moved side's `moved`, whose rows
// replicate b takes in the order of perms' column b (n row indices from 1);
// its base is engine_w's for the two (the fixed side first). The fixed
// side's kernels are taken once per chunk of pairs for a batch of
// replicates, so that a family of many kernels on that side costs little
// more than one. Each replicate is summed in one fixed order, the same
// doubles on any number of threads; otherwise as engine_replicates.
struct family_kernel {
  const double* x = nullptr;
  std::size_t columns = 0;
  bool exponential = false;
  std::vector<unsigned> squarings;
};

struct family_member {
  std::size_t fixed = 0, moved = 0;
  engine_base base;
};

void engine_family_replicates(std::size_t n, const std::vector<family_kernel>& fixed,
                              const std::vector<family_kernel>& moved,
                              const std::vector<family_member>& members, const int* perms,
                              std::size_t m, unsigned threads, const engine_poll& poll,
                              double* out,
                              const permutation_source& draw = permutation_source());

// What the skewness of W's null distribution needs of a kernel beyond the
// pass's averages: the trace of the cube of its centered kernel matrix, and
// the quadratic form of that matrix in the centered row means. Both are sums
// over triples of rows, too dear to take exactly; they are dominated by the
// largest eigenvalues, which a pivoted Cholesky factor of low rank captures,
// and the rest of the spectrum is bounded from what the pass knows exactly.
//
// Kernel s of `count`: the product of the kernels of the variables v that
// members[s V + v] marks (one, or all but one for a row of the map against
// the others), with the pass's averages of it at averages[3 s ..]: a the
// mean kernel, b the mean squared kernel, c the mean squared row mean. With
// K~ = H K H the doubly centered n-by-n kernel matrix and m the row means
// less their mean, out[3 s ..] receives tr(K~^3) / n^3, m' K~ m / n^2 and
// the number r of pivots taken, and leading[s] (room for rank_cap^2
// doubles) the r-by-r matrix, by column, whose eigenvalues are the
// factor's part of those of K~ / n: the largest ones, from below.
//
// Pivots are taken, the row of the largest remaining diagonal first, until
// the rest of the diagonal is below rounding, the estimate of the cube has
// settled (it moves less than a part in a thousand over 8 pivots), or
// `rank_cap` pivots. The eigenvalues left out are bounded by what remains
// of the exact trace and sum of squares of K~ / n (1 - a and b - 2 c + a^2)
// and their number (see cube_estimate() in kernel_spectra.cpp). The kernels
// are spread over up to `threads` threads, fewer where their factors would
// take more than 256 MiB together; each kernel's results are the same on any
// number of them. Throws
// std::invalid_argument for data that break the conditions of engine_data
// or a kernel of no variable, engine_interrupted when `poll` (asked only from
// the calling thread) answers true, and std::bad_alloc without memory.
void kernel_spectra(const engine_data& data, const int* members, const double* averages,
                    std::size_t count, std::size_t rank_cap, unsigned threads,
                    const engine_poll& poll, double* out, double* const* leading);

// The kernel between row i and every row from `from` on into out (from
// out[from]), the product over `variables` of each one's kernel as
// engine_data defines it; `first` holds each variable's first column and
// then the number of columns, `scratch` n doubles. A variable's numeric
// columns share one kernel.
void kernel_column(const engine_data& data, const std::vector<std::size_t>& first,
                   const std::vector<std::size_t>& variables, std::size_t i, double* out,
                   double* scratch, std::size_t from = 0);

}  // namespace bexil

#endif
