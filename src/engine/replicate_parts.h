// What the replicates of W, at one scale or several, share: their checks and
// each replicate's permuted data.
#ifndef BEXIL_REPLICATE_PARTS_H
#define BEXIL_REPLICATE_PARTS_H

#include "pair_kernels.h"
#include "w_engine.h"
#include "../shared/vector_exp.h"

#include <algorithm>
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

}  // namespace

}  // namespace bexil

#endif
