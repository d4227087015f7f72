// The R side of the map's pass: arguments read as for the engine's other
// routines, results allocated in R before the work, failures and
// interrupts turned into R's.
#include "w_map_glue.h"

#include "engine_arguments.h"
#include "exact_sums_codec.h"
#include "permutations_glue.h"
#include "progress_report.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"
#include "w_map_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace bexil {

namespace {

// Room in R's memory for a map, allocated before the work: the result list
// (protected until map_call() returns) and pointers into it.
struct map_room {
  // Stays protected from allocate_map() to the UNPROTECT in map_call(); the pointers below point
  // into vectors reachable from this list, so that one protection keeps them all valid.
  SEXP result = R_NilValue;
  double* pairs = nullptr;
  double* averages = nullptr;
  double* others = nullptr;
  double* others_averages = nullptr;
  // In the order mean, others_mean, a, others_a, which allocate_map(), map_call() and
  // read_map_base() share as bare indices. A null entry means that part was not asked for.
  double* base[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Leaves one PROTECT on the stack for map_call() to release, so the two must be called as a pair.
// Parts not wanted stay NULL in the list and nullptr in the room.
void allocate_map(const arguments& a, bool last_only, bool want_base, map_room& room) {
  const R_xlen_t V = a.V;
  room.result = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP names = Rf_allocVector(STRSXP, 5);
  // The names are attached before they are filled: Rf_mkChar() below may trigger a collection, and
  // by then the vector is reachable from the protected result. Each later vector is likewise
  // stored in the list before the next allocation.
  Rf_setAttrib(room.result, R_NamesSymbol, names);
  const char* labels[] = {"pairs", "averages", "others", "others_averages", "base"};
  for (int i = 0; i < 5; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  SEXP pairs = Rf_allocMatrix(REALSXP, int(V), int(V));
  SET_VECTOR_ELT(room.result, 0, pairs);
  room.pairs = REAL(pairs);
  SEXP averages = averages_room(V);
  SET_VECTOR_ELT(room.result, 1, averages);
  room.averages = REAL(averages);
  if (!last_only) {
    SEXP others = Rf_allocVector(REALSXP, V);
    SET_VECTOR_ELT(room.result, 2, others);
    room.others = REAL(others);
    SEXP others_averages = averages_room(V);
    SET_VECTOR_ELT(room.result, 3, others_averages);
    room.others_averages = REAL(others_averages);
  }
  if (want_base) {
    SEXP list = Rf_allocVector(VECSXP, 4);
    SET_VECTOR_ELT(room.result, 4, list);
    SEXP list_names = Rf_allocVector(STRSXP, 4);
    Rf_setAttrib(list, R_NamesSymbol, list_names);
    const char* parts[] = {"mean", "others_mean", "a", "others_a"};
    for (int i = 0; i < 4; ++i) SET_STRING_ELT(list_names, i, Rf_mkChar(parts[i]));
    for (int i = 0; i < 4; ++i) {
      // Entries 1 and 3 describe the others' kernels, which do not exist against the last
      // variable; read_map_base() expects exactly these two to be NULL in that case.
      if (last_only && (i == 1 || i == 3)) continue;
      // The first two parts are n x V row means, the last two one mean per variable.
      SEXP part = i < 2 ? Rf_allocMatrix(REALSXP, int(a.n), int(V)) : Rf_allocVector(REALSXP, V);
      SET_VECTOR_ELT(list, i, part);
      room.base[i] = REAL(part);
    }
  }
}

// Fills the room with what compute(out, base or nullptr) gives, in an
// attempt; R's error or interrupt on failure. Returns the result, its
// protection released.
template <typename Compute>
SEXP map_call(map_room& room, bool last_only, const Compute& compute) {
  attempt at;
  // The C++ vectors live inside this lambda, so they are destroyed before end_attempt() can leave
  // through R's error, which does not run C++ destructors.
  attempt_work<engine_interrupted>([&] {
    map_result out;
    map_base kept;
    // The row means are allocated in both modes whenever a base is wanted, so the first pointer
    // serves as the flag.
    const bool want_base = room.base[0] != nullptr;
    compute(out, want_base ? &kept : nullptr);
    if (want_base) {
      std::copy(kept.mean.begin(), kept.mean.end(), room.base[0]);
      std::copy(kept.a.begin(), kept.a.end(), room.base[2]);
      if (!last_only) {
        std::copy(kept.others_mean.begin(), kept.others_mean.end(), room.base[1]);
        std::copy(kept.others_a.begin(), kept.others_a.end(), room.base[3]);
      }
    }
    // Lengths are taken from the computed vectors, so compute must use the same V and rows as
    // allocate_map() was given.
    std::copy(out.pairs.begin(), out.pairs.end(), room.pairs);
    std::copy(out.averages.begin(), out.averages.end(), room.averages);
    if (!last_only) {
      std::copy(out.others.begin(), out.others.end(), room.others);
      std::copy(out.others_averages.begin(), out.others_averages.end(), room.others_averages);
    }
  }, at);
  end_attempt(at);
  // Balances the PROTECT in allocate_map(). No R allocation follows before the result is returned,
  // so it cannot be collected in between.
  UNPROTECT(1);
  return room.result;
}

// Returns the first complaint or nullptr, raising no error itself so that callers can add their
// own checks. Each step runs only if the earlier ones passed, and V is compared last because
// read_data() has to fill it first. A NULL `threads` is skipped, which w_map_join_cpp uses as it
// takes no thread count.
const char* read_map(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last, SEXP threads,
                     arguments& a) {
  const char* wrong = threads == R_NilValue ? nullptr : read_threads(threads, a);
  if (!wrong) wrong = read_data(x, sizes, a);
  if (!wrong) wrong = read_kernel(kernel, a);
  if (!wrong) wrong = read_flag(against_last, "against_last must be TRUE or FALSE");
  if (!wrong && a.V < 2) wrong = "the map needs at least two variables";
  return wrong;
}

// Reads the flag's first element unchecked, so read_map() must have accepted it beforehand.
map_rows rows_of(SEXP against_last) {
  return LOGICAL(against_last)[0] ? map_rows::against_last : map_rows::pairs_and_others;
}

}  // namespace

extern "C" SEXP w_map_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                          SEXP base, SEXP threads, SEXP progress) {
  arguments a;
  progress_report report;
  const char* wrong = read_map(x, sizes, kernel, against_last, threads, a);
  if (!wrong) wrong = read_flag(base, "base must be TRUE or FALSE");
  if (!wrong) wrong = report.read(progress);
  if (wrong) Rf_error("%s", wrong);
  report.describe_map(std::size_t(a.V), std::size_t(a.n));
  const bool last_only = LOGICAL(against_last)[0] != 0;
  map_room room;
  allocate_map(a, last_only, LOGICAL(base)[0] != 0, room);
  return map_call(room, last_only, [&](map_result& out, map_base* kept) {
    task_tally tally;
    map_pass(data_of(a), rows_of(against_last), a.threads,
             [&] { return report.poll(tally); }, out, kept);
    report.finish(tally);
  });
}

extern "C" SEXP w_map_tile_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                                    SEXP tiles, SEXP threads, SEXP start) {
  arguments a;
  const char* wrong = read_map(x, sizes, kernel, against_last, threads, a);
  if (wrong) Rf_error("%s", wrong);
  const std::size_t* chosen = read_tiles(tiles, a.n);
  const bool last_only = LOGICAL(against_last)[0] != 0;
  const R_xlen_t count = XLENGTH(tiles);
  const R_xlen_t length = map_sums_bytes(a.n, a.V, last_only);
  check_start(start, length);
  // Allocated before the attempt, so that R running out of memory cannot jump past live C++
  // objects.
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, length));
  attempt at;
  attempt_work<engine_interrupted>([&] {
    map_sums sums;
    sums.reset(std::size_t(a.n), std::size_t(a.V), rows_of(against_last));
    // An earlier result is the starting value, so a long pass can be carried on call by call.
    // reset() comes first, giving the sums their sizes for these data.
    if (!Rf_isNull(start)) read_sums(RAW(start), sums);
    map_tile_sums(data_of(a), rows_of(against_last), chosen, std::size_t(count), a.threads,
                  r_interrupt_requested, sums);
    write_sums(sums, RAW(out));
  }, at);
  end_attempt(at);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP w_map_join_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                               SEXP parts, SEXP base) {
  arguments a;
  const char* wrong = read_map(x, sizes, kernel, against_last, R_NilValue, a);
  if (!wrong) wrong = read_flag(base, "base must be TRUE or FALSE");
  if (wrong) Rf_error("%s", wrong);
  const bool last_only = LOGICAL(against_last)[0] != 0;
  check_parts(parts, map_sums_bytes(a.n, a.V, last_only));
  map_room room;
  allocate_map(a, last_only, LOGICAL(base)[0] != 0, room);
  return map_call(room, last_only, [&](map_result& out, map_base* kept) {
    const map_rows rows = rows_of(against_last);
    map_sums total, part;
    total.reset(std::size_t(a.n), std::size_t(a.V), rows);
    // One buffer serves every part in turn, which relies on read_sums() replacing what the
    // previous part left in it.
    part.reset(std::size_t(a.n), std::size_t(a.V), rows);
    for (R_xlen_t i = 0; i < XLENGTH(parts); ++i) {
      read_sums(RAW(VECTOR_ELT(parts, i)), part);
      // The sums are exact, so neither the order of the parts nor the way tiles were split among
      // them changes the result.
      total.add(part);
    }
    map_finish(data_of(a), rows, total, out, kept);
  });
}

namespace {

// The base that w_map_cpp gave, checked against the data; nullptr or what
// is wrong.
const char* read_map_base(SEXP base, const arguments& a, bool last_only, map_base& into) {
  const char* misfit = "base must be the base w_map_cpp gave for these data";
  if (TYPEOF(base) != VECSXP || XLENGTH(base) != 4) return misfit;
  const R_xlen_t n = a.n, V = a.V;
  // A length of 0 marks a part that must be NULL. With n = 100 and V = 5 the lengths are 500, 500,
  // 5, 5, or 500, 0, 5, 0 against the last variable.
  const R_xlen_t lengths[] = {n * V, last_only ? 0 : n * V, V, last_only ? 0 : V};
  std::vector<double>* parts[] = {&into.mean, &into.others_mean, &into.a, &into.others_a};
  for (int i = 0; i < 4; ++i) {
    SEXP part = VECTOR_ELT(base, i);
    if (lengths[i] == 0) {
      if (!Rf_isNull(part)) return misfit;
      continue;
    }
    if (TYPEOF(part) != REALSXP || XLENGTH(part) != lengths[i]) return misfit;
    for (R_xlen_t j = 0; j < lengths[i]; ++j) {
      // Also turns away NA, which R stores as a NaN.
      if (!std::isfinite(REAL(part)[j])) return misfit;
    }
  }
  // Copying waits until all four parts have passed, so a misfit leaves `into` untouched.
  for (int i = 0; i < 4; ++i) {
    if (lengths[i] > 0) {
      const double* from = REAL(VECTOR_ELT(base, i));
      parts[i]->assign(from, from + lengths[i]);
    }
  }
  return nullptr;
}

}  // namespace

extern "C" SEXP w_map_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP against_last,
                                     SEXP base, SEXP perms, SEXP count, SEXP threads) {
  arguments a;
  const char* wrong = read_map(x, sizes, kernel, against_last, threads, a);
  if (wrong) Rf_error("%s", wrong);
  const bool last_only = LOGICAL(against_last)[0] != 0;
  const map_rows rows = rows_of(against_last);
  const bool given = !Rf_isNull(perms);
  const replicate_permutations p = read_permutations(
      given ? perms : count, given ? permutation_forms::given : permutation_forms::drawn,
      given ? "perms" : "count", a.n, a.V, "every variable");
  const R_xlen_t m = p.count;
  const R_xlen_t row_count = R_xlen_t(map_row_count(std::size_t(a.V), rows));
  // Multiplied as doubles, so the test itself cannot overflow. With V = 100 and every pair there
  // are 4950 + 100 = 5050 rows, allowing at most 425244 replicates. The bound also keeps the
  // narrowing to int in Rf_allocMatrix() below within range.
  if (double(m) * double(row_count) > double(INT_MAX)) {
    Rf_error("too many replicates for one call");
  }
  // The base is read into C++ vectors inside the attempt, after a check
  // here that it fits; nothing with a destructor lives in this frame.
  {
    map_base probe;
    const char* misfit = nullptr;
    attempt check;
    // Copying the base allocates vectors and may throw, so even the check runs inside an attempt.
    attempt_work<engine_interrupted>([&] { misfit = read_map_base(base, a, last_only, probe); },
                                     check);
    if (check.result != outcome::computed) end_attempt(check);
    if (misfit) Rf_error("%s", misfit);
  }
  // R stores matrices column after column, so replicate b's row r falls at [b + r m], just where
  // map_replicates() writes it.
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(m), int(row_count)));
  attempt_replicates(p, [&] {
    map_base kept;
    // Read a second time because the probe is gone; the return value can be ignored, as the same
    // base has already passed.
    read_map_base(base, a, last_only, kept);
    map_replicates(data_of(a), rows, kept, p.indices, std::size_t(m), a.threads,
                   r_interrupt_requested, REAL(out), permutation_drawer(p));
  });
  UNPROTECT(2);
  return out;
}

}  // namespace bexil
