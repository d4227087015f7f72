// Exact sums travel between R processes in raw vectors, 16 bytes a sum: its
// whole part and then its fraction, in this machine's byte order (a
// cluster's machines share it in practice; a mismatch shows as a length or
// value error, never as a read out of bounds). The engine's sums and the
// map's take the same form, so that w_add_sums_cpp adds either. Inline, as
// a new translation unit would cost the installed package its debugging
// information's share of the 5 MB (docs/contributing.md).
#ifndef BEXIL_EXACT_SUMS_CODEC_H
#define BEXIL_EXACT_SUMS_CODEC_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include "w_engine.h"
#include "w_map_engine.h"

#include <cstring>

namespace bexil {

constexpr R_xlen_t bytes_per_sum = 16;

// The bytes of `count` sums; R's error where no raw vector is that long.
inline R_xlen_t sums_bytes(double count) {
  if (double(bytes_per_sum) * count > double(R_XLEN_T_MAX)) {
    Rf_error("too many rows for one call");
  }
  return bytes_per_sum * R_xlen_t(count);
}

// The bytes of engine_sums and of map_sums for n rows and V variables.
inline R_xlen_t engine_sums_bytes(R_xlen_t n, R_xlen_t V) {
  return sums_bytes(1.0 + double(V) + double(n) * double(V));
}

inline R_xlen_t map_sums_bytes(R_xlen_t n, R_xlen_t V, bool last_only) {
  const double others = last_only ? 0.0 : double(V) + double(n) * double(V);
  return sums_bytes(double(V) * double(V) + double(n) * double(V) + 1.0 + others);
}

// R's error unless start is NULL or `bytes` of sums.
inline void check_start(SEXP start, R_xlen_t bytes) {
  if (!Rf_isNull(start) && (TYPEOF(start) != RAWSXP || XLENGTH(start) != bytes)) {
    Rf_error("start must be NULL or sums of tiles of these data");
  }
}

// R's error unless parts is a list of `bytes` of sums each.
inline void check_parts(SEXP parts, R_xlen_t bytes) {
  if (TYPEOF(parts) != VECSXP) Rf_error("parts must be a list of the sums of tiles");
  for (R_xlen_t i = 0; i < XLENGTH(parts); ++i) {
    SEXP part = VECTOR_ELT(parts, i);
    if (TYPEOF(part) != RAWSXP || XLENGTH(part) != bytes) {
      Rf_error("part %d is not the sums of tiles of these data", int(i + 1));
    }
  }
}

inline unsigned char* put_sum(const exact_sum& e, unsigned char* to) {
  std::memcpy(to, &e.whole, 8);
  std::memcpy(to + 8, &e.fraction, 8);
  return to + bytes_per_sum;
}

inline const unsigned char* get_sum(const unsigned char* from, exact_sum& e) {
  std::memcpy(&e.whole, from, 8);
  std::memcpy(&e.fraction, from + 8, 8);
  return from + bytes_per_sum;
}

// The order in which each kind of sums travels: its members as declared.
template <typename Sums, typename Visit>
void each_engine_sum(Sums& sums, const Visit& visit) {
  visit(sums.P);
  for (auto& e : sums.sq) visit(e);
  for (auto& e : sums.row) visit(e);
}

template <typename Sums, typename Visit>
void each_map_sum(Sums& sums, const Visit& visit) {
  for (auto& e : sums.cross) visit(e);
  for (auto& e : sums.row) visit(e);
  visit(sums.joint);
  for (auto& e : sums.others_sq) visit(e);
  for (auto& e : sums.others_row) visit(e);
}

struct sum_writer {
  unsigned char** to;
  void operator()(const exact_sum& e) const { *to = put_sum(e, *to); }
};

struct sum_reader {
  const unsigned char** from;
  void operator()(exact_sum& e) const { *from = get_sum(*from, e); }
};

// The sums into `to`, or from `from` into sums reset for the data; a raw
// vector of the length above either way.
inline void write_sums(const engine_sums& sums, unsigned char* to) {
  each_engine_sum(sums, sum_writer{&to});
}

inline void read_sums(const unsigned char* from, engine_sums& sums) {
  each_engine_sum(sums, sum_reader{&from});
}

inline void write_sums(const map_sums& sums, unsigned char* to) {
  each_map_sum(sums, sum_writer{&to});
}

inline void read_sums(const unsigned char* from, map_sums& sums) {
  each_map_sum(sums, sum_reader{&from});
}

// The sums of a and b, `count` of each, added into `to`.
inline void add_sums(const unsigned char* a, const unsigned char* b, R_xlen_t count,
                     unsigned char* to) {
  for (R_xlen_t i = 0; i < count; ++i) {
    exact_sum sum, other;
    a = get_sum(a, sum);
    b = get_sum(b, other);
    sum.add(other);
    to = put_sum(sum, to);
  }
}

}  // namespace bexil

#endif
