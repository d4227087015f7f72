// What the replicates of W, at one scale or several, share: their checks,
// each replicate's permuted data, and the permutations checked as they come.
#ifndef BEXIL_REPLICATE_PARTS_H
#define BEXIL_REPLICATE_PARTS_H

#include "pair_kernels.h"
#include "thread_pool.h"
#include "w_engine.h"
#include "../shared/vector_exp.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace bexil {

namespace {

// The data checked, and the vector exp's cap read, before any replicate.
inline void check_replicate_data(const engine_data& data) {
  check_engine_data(data);
  exp_array_read_cap();
  if (data.sizes.size() < 2) {
    throw std::invalid_argument("permutation replicates need at least two variables");
  }
}

// Replicate b's data, in x: every variable but the first with its rows
// permuted by its column of perms (its start kept in perm[v - 1], for the
// row means), and the first, which is never permuted, as it is, copied once
// per worker.
inline double* permuted_data(const layout& L, const int* perms, std::size_t b,
                             std::vector<double>& x, std::vector<const int*>& perm) {
  const std::size_t n = L.n, V = L.V;
  if (x.empty()) {
    x.resize(n * L.p);
    std::copy(L.x, L.x + L.first[1] * n, x.data());
  }
  perm.resize(V - 1);
  for (std::size_t v = 1; v < V; ++v) {
    const int* column = perms + ((b * (V - 1)) + v - 1) * n;
    perm[v - 1] = column;
    for (std::size_t l = L.first[v]; l < L.first[v + 1]; ++l) {
      const double* from = L.x + l * n;
      double* to = x.data() + l * n;
      for (std::size_t j = 0; j < n; ++j) to[j] = from[column[j] - 1];
    }
  }
  return x.data();
}

// Given permutations are checked at once; drawn ones as they come, each
// replicate's before a worker may take it, by the task_prepare returned.
inline task_prepare checked_permutations(const layout& L, const int* perms, std::size_t m,
                                         const permutation_source& draw) {
  if (!perms) throw std::invalid_argument("no permutations");
  if (m > SIZE_MAX / (L.V - 1) / L.n) throw std::invalid_argument("too many replicates");
  if (!draw) {
    check_permutations(perms, L.n, m * (L.V - 1));
    return task_prepare();
  }
  return [&L, perms, &draw](std::size_t b) {
    draw(b);
    check_permutations(perms + b * (L.V - 1) * L.n, L.n, L.V - 1);
  };
}

}  // namespace

}  // namespace bexil

#endif
