// The R side of the engine: the arguments checked and read, results
// allocated in R before the work, every C++ failure turned into an R error
// and an interrupt into R's interrupt, as in entry_routines.cpp.
#include "../shared/fp_contract_off.h"

// LAPACK's character arguments with their hidden lengths, as R's own calls
// pass them; defined before any R header.
#define USE_FC_LEN_T

#include "w_engine_glue.h"

#include "engine_arguments.h"
#include "exact_sums_codec.h"
#include "permutations_glue.h"
#include "progress_report.h"
#include "r_failure.h"
#include "../shared/r_interrupt.h"
#include "w_engine.h"

#include <R_ext/Lapack.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace bexil {

// Returns nullptr when x and sizes pass, otherwise the message for the caller to raise. The fields
// a.sizes and a.x point into R's own vectors and nothing is copied, so they are good only while
// the call's arguments live. The other readers rely on a.n, a.V and a.sizes, which are set here.
const char* read_data(SEXP x, SEXP sizes, arguments& a) {
  if (TYPEOF(x) != REALSXP) return "x must be a double matrix";
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) return "x must be a double matrix";
  const int n = INTEGER(dim)[0], p = INTEGER(dim)[1];
  // The product is taken in double because two ints can overflow: 50,000 rows by 50,000 columns
  // are 2.5e9 elements, more than INT_MAX.
  if (n == NA_INTEGER || p == NA_INTEGER || n < 0 || p < 0 ||
      double(n) * double(p) != double(XLENGTH(x))) {
    return "the dimensions of x do not match its length";
  }
  if (n < 2) return "x must have at least 2 rows";
  if (p < 1) return "x must have at least 1 column";
  if (TYPEOF(sizes) != INTSXP || XLENGTH(sizes) < 1) {
    return "sizes must be an integer vector of at least one element";
  }
  a.sizes = INTEGER(sizes);
  a.V = XLENGTH(sizes);
  // Summed in double so that sizes near INT_MAX cannot wrap around and match p by accident; such
  // sums of whole numbers are still exact.
  double columns = 0;
  for (R_xlen_t v = 0; v < a.V; ++v) {
    if (a.sizes[v] == NA_INTEGER || a.sizes[v] < 1) return "every size must be at least 1";
    columns += a.sizes[v];
  }
  if (columns != double(p)) return "sizes must add up to the number of columns of x";
  a.x = REAL(x);
  a.n = n;
  const R_xlen_t length = XLENGTH(x);
  // One pass over the whole matrix, whatever the columns' kernels are. It upholds engine_data's
  // condition that x is finite, and also covers category codes and row numbers, where an NA would
  // otherwise pass as a code.
  for (R_xlen_t i = 0; i < length; ++i) {
    if (!std::isfinite(a.x[i])) return "x must be finite (no NA, NaN or infinite value)";
  }
  return nullptr;
}

// kernel is the columns' kernels, one name for all or one per column, or,
// with Gram columns, list(those names, a list of one n x n double matrix
// per Gram column in order). Read after the data, whose n and p it needs.
const char* read_kernel(SEXP kernel, arguments& a) {
  const char* wrong =
      "kernel must name \"gaussian\", \"laplace\", \"exponential\", \"discrete\" or \"gram\" "
      "once or for every column, with a list of the Gram columns' matrices";
  SEXP names = kernel, matrices = R_NilValue;
  if (TYPEOF(kernel) == VECSXP) {
    if (XLENGTH(kernel) != 2) return wrong;
    names = VECTOR_ELT(kernel, 0);
    matrices = VECTOR_ELT(kernel, 1);
    if (TYPEOF(matrices) != VECSXP) return wrong;
  }
  // Cannot exceed the int range, since read_data() has shown that the sizes add up to the number
  // of columns of x. This is why read_kernel() must come after it.
  R_xlen_t columns = 0;
  for (R_xlen_t v = 0; v < a.V; ++v) columns += a.sizes[v];
  if (TYPEOF(names) != STRSXP || (XLENGTH(names) != 1 && XLENGTH(names) != columns)) {
    return wrong;
  }
  a.columns = columns;
  // R_alloc memory is released by R when the call from R ends, also when it ends in an error, so
  // the early returns below have nothing to free.
  a.kernels = reinterpret_cast<column_kernel*>(R_alloc(columns, sizeof(column_kernel)));
  a.grams = reinterpret_cast<const double**>(R_alloc(columns, sizeof(const double*)));
  // R_alloc leaves its memory uninitialised. The null pointers matter most: engine_data wants
  // nullptr for every column that is not a Gram column, and the loop below writes a pointer for
  // Gram columns alone.
  std::fill(a.kernels, a.kernels + columns, column_kernel::gaussian);
  std::fill(a.grams, a.grams + columns, nullptr);
  // Counts the matrices handed out so far, so they are matched by order among the Gram columns and
  // not by column number: with gaussian, gram, discrete, gram, column 1 takes matrix 0 and column
  // 3 takes matrix 1 (all counted from 0).
  R_xlen_t next_gram = 0;
  for (R_xlen_t l = 0; l < columns; ++l) {
    SEXP name_l = STRING_ELT(names, XLENGTH(names) == 1 ? 0 : l);
    if (name_l == NA_STRING) return wrong;
    const char* name = CHAR(name_l);
    if (std::strcmp(name, "gaussian") == 0) {
      a.kernels[l] = column_kernel::gaussian;
    } else if (std::strcmp(name, "laplace") == 0) {
      a.kernels[l] = column_kernel::laplace;
    } else if (std::strcmp(name, "exponential") == 0) {
      a.kernels[l] = column_kernel::exponential;
    } else if (std::strcmp(name, "discrete") == 0) {
      a.kernels[l] = column_kernel::discrete;
    } else if (std::strcmp(name, "gram") == 0) {
      // When kernel is a plain character vector, matrices is still R_NilValue, so naming a Gram
      // column without the list form ends here. The second test catches a list that is too short
      // before VECTOR_ELT reads past its end.
      if (Rf_isNull(matrices) || next_gram >= XLENGTH(matrices)) {
        return "kernel must hold a Gram matrix for every Gram column";
      }
      SEXP g = VECTOR_ELT(matrices, next_gram++);
      SEXP dim = Rf_getAttrib(g, R_DimSymbol);
      // The type of dim is tested before INTEGER() reads it, so the order of these conditions
      // matters. Only type and shape are checked: symmetry and the unit diagonal remain the
      // caller's to ensure.
      if (TYPEOF(g) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
          INTEGER(dim)[0] != a.n || INTEGER(dim)[1] != a.n ||
          XLENGTH(g) != R_xlen_t(a.n) * a.n) {
        return "a Gram matrix must be an n x n double matrix, n the rows of x";
      }
      a.kernels[l] = column_kernel::gram;
      a.grams[l] = REAL(g);
    } else {
      return wrong;
    }
  }
  // A matrix left over means that names and matrices do not correspond, so it is refused rather
  // than ignored.
  if (!Rf_isNull(matrices) && next_gram != XLENGTH(matrices)) {
    return "kernel must hold exactly one Gram matrix for every Gram column";
  }
  return nullptr;
}

// Takes 4L and 4 alike, since a number typed in R is a double unless marked as an integer.
const char* read_threads(SEXP threads, arguments& a) {
  const char* wrong = "threads must be one whole number, at least 1";
  if (XLENGTH(threads) != 1) return wrong;
  double t;
  if (TYPEOF(threads) == INTSXP) {
    if (INTEGER(threads)[0] == NA_INTEGER) return wrong;
    t = INTEGER(threads)[0];
  } else if (TYPEOF(threads) == REALSXP) {
    t = REAL(threads)[0];
  } else {
    return wrong;
  }
  // Written as !(t >= 1) so that NaN and a double NA, for which every comparison is false, are
  // refused too. The bound by INT_MAX keeps the cast below within range.
  if (!(t >= 1) || t != std::floor(t) || t > INT_MAX) return wrong;
  a.threads = static_cast<unsigned>(t);
  return nullptr;
}

// Stops at the first message. The order is fixed: the kernel's checks need the rows and sizes that
// read_data() stores. Messages are returned, not raised, so that an entry routine can chain its
// own checks and raise one error at the end.
const char* read_common(SEXP x, SEXP sizes, SEXP kernel, SEXP threads, arguments& a) {
  const char* wrong = read_data(x, sizes, a);
  if (!wrong) wrong = read_kernel(kernel, a);
  if (!wrong) wrong = read_threads(threads, a);
  return wrong;
}

// Turns R's tile numbers, counted from 1, into the engine's, counted from 0. Unlike the readers
// above it raises the R error itself, so it belongs before the work starts and not inside it.
const std::size_t* read_tiles(SEXP tiles, R_xlen_t n) {
  if (TYPEOF(tiles) != INTSXP) Rf_error("tiles must be an integer vector");
  const R_xlen_t count = XLENGTH(tiles);
  const double tile_count = double(engine_tile_count(std::size_t(n)));
  // The extra element keeps the request above zero bytes when no tile is listed.
  std::size_t* chosen = reinterpret_cast<std::size_t*>(R_alloc(count + 1, sizeof(std::size_t)));
  for (R_xlen_t t = 0; t < count; ++t) {
    const int tile = INTEGER(tiles)[t];
    // For 19,200 rows there are 64 blocks and 64 * 65 / 2 = 2080 tiles, so 2080 is the last number
    // accepted and becomes 2079. NA_INTEGER is tested by itself for clarity of the rule, though as
    // a negative int it would also fail tile < 1.
    if (tile == NA_INTEGER || tile < 1 || double(tile) > tile_count) {
      Rf_error("tiles must be numbers of tiles, from 1 to %.0f", tile_count);
    }
    chosen[t] = std::size_t(tile - 1);
  }
  return chosen;
}

// Once this has returned nullptr, the entry routines read LOGICAL(flag)[0] directly as a plain
// true or false.
const char* read_flag(SEXP flag, const char* wrong) {
  if (TYPEOF(flag) != LGLSXP || XLENGTH(flag) != 1 || LOGICAL(flag)[0] == NA_LOGICAL) {
    return wrong;
  }
  return nullptr;
}

namespace {

// What the replicate routines share: the data, at least two variables, and
// the base that w_engine_cpp gave for them, list(row_means, M3).
const char* read_replicates(SEXP x, SEXP sizes, SEXP kernel, SEXP base,
                            SEXP threads, arguments& a) {
  // The base can be compared only after the data are read, as its length must be n V. The check
  // covers its shape alone: a base taken from other data of the same shape passes, and keeping
  // base and data together is up to the caller.
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (wrong) return wrong;
  if (a.V < 2) return "permutation replicates need at least two variables";
  const char* misfit = "base must be the base w_engine_cpp gave for this x and these sizes";
  if (TYPEOF(base) != VECSXP || XLENGTH(base) != 2) return misfit;
  SEXP row_means = VECTOR_ELT(base, 0), M3 = VECTOR_ELT(base, 1);
  if (TYPEOF(row_means) != REALSXP || XLENGTH(row_means) != a.n * a.V ||
      TYPEOF(M3) != REALSXP || XLENGTH(M3) != 1) {
    return misfit;
  }
  a.row_means = REAL(row_means);
  a.M3 = REAL(M3)[0];
  return nullptr;
}

}  // namespace

// One column per variable with a, b and c below each other, so that in column-major order variable
// v's values start at 3 v, the layout in which the engine writes the moments. The result is
// returned unprotected, and the caller must protect it before R allocates again.
SEXP averages_room(R_xlen_t V) {
  SEXP m = PROTECT(Rf_allocMatrix(REALSXP, 3, int(V)));
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP rows = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(rows, 0, Rf_mkChar("a"));
  SET_STRING_ELT(rows, 1, Rf_mkChar("b"));
  SET_STRING_ELT(rows, 2, Rf_mkChar("c"));
  SET_VECTOR_ELT(dimnames, 0, rows);
  Rf_setAttrib(m, R_DimNamesSymbol, dimnames);
  UNPROTECT(3);
  return m;
}

// Copies the sizes, kernels and matrix pointers into vectors, while x and the Gram matrices
// themselves stay in R's memory. The copies can throw std::bad_alloc, so call it inside the
// attempted work, as every use below does.
engine_data data_of(const arguments& a) {
  return engine_data{a.x, std::size_t(a.n),
                     std::vector<std::size_t>(a.sizes, a.sizes + a.V),
                     std::vector<column_kernel>(a.kernels, a.kernels + a.columns),
                     std::vector<const double*>(a.grams, a.grams + a.columns)};
}

namespace {

// Room in R's memory for what a pass gives besides W: the moments (NULL
// unless asked) and the replicates' base (row means NULL unless asked, and
// M3). Allocated before the work, so that nothing is left to allocate when
// the work is done; moments and row_means stay protected until
// engine_result() returns.
struct pass_room {
  // R_NilValue doubles as the mark for "not asked": compute_w() tests it to decide which pointers
  // the pass receives.
  SEXP moments = R_NilValue;
  SEXP row_means = R_NilValue;
  double M3 = 1.0;
};

// Protects both members whether or not they were asked for, R_NilValue included, so that exactly
// two protections are always left and engine_result() can release a fixed number.
void allocate_room(const arguments& a, SEXP moments, SEXP base, pass_room& room) {
  if (LOGICAL(moments)[0]) room.moments = averages_room(a.V);
  PROTECT(room.moments);
  if (LOGICAL(base)[0]) room.row_means = Rf_allocMatrix(REALSXP, int(a.n), int(a.V));
  PROTECT(room.row_means);
}

// W from pass(moments or nullptr, base or nullptr), the moments and base
// written into the room.
template <typename Pass>
void compute_w(pass_room& room, double& w, attempt& at, const Pass& pass) {
  // The base's vector lives only inside this function object, so it is destroyed before the caller
  // reaches end_attempt(), where a failure becomes an R error that would skip destructors.
  attempt_work<engine_interrupted>([&] {
    engine_base base;
    const bool want_base = !Rf_isNull(room.row_means);
    w = pass(Rf_isNull(room.moments) ? nullptr : REAL(room.moments),
             want_base ? &base : nullptr);
    if (want_base) {
      // The row means of variable v start at v n in the engine's vector, which is column v of the
      // n-by-V matrix in R, so a straight copy keeps the layout. M3 stays a plain double until
      // engine_result(), as making an R number here would allocate during the work.
      std::copy(base.row_mean.begin(), base.row_mean.end(), REAL(room.row_means));
      room.M3 = base.M3;
    }
  }, at);
}

// Whose the columns of a replicate's permutations are: the first variable
// keeps its rows.
constexpr const char* but_the_first = "every variable but the first";

// The replicates of perms into out.
void compute_replicates(const arguments& a, const replicate_permutations& perms, double* out,
                        progress_report& report) {
  // Everything that owns C++ memory is created inside the attempted work, including the copy of
  // R's row means that engine_base needs. The poll both reports progress and tells the engine
  // whether to stop; when it stops by an exception, report.finish() is not reached.
  attempt_replicates(perms, [&] {
    engine_base base;
    base.M3 = a.M3;
    base.row_mean.assign(a.row_means, a.row_means + a.n * a.V);
    task_tally tally;
    engine_replicates(data_of(a), base, perms.indices, std::size_t(perms.count), a.threads,
                      [&] { return report.poll(tally); }, out, permutation_drawer(perms));
    report.finish(tally);
  });
}

// list(row_means, M3), named.
SEXP base_list(SEXP row_means, double M3) {
  // Returned unprotected; engine_result() stores it in its protected list at once.
  SEXP list = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_VECTOR_ELT(list, 0, row_means);
  SET_VECTOR_ELT(list, 1, Rf_ScalarReal(M3));
  SET_STRING_ELT(names, 0, Rf_mkChar("row_means"));
  SET_STRING_ELT(names, 1, Rf_mkChar("M3"));
  Rf_setAttrib(list, R_NamesSymbol, names);
  UNPROTECT(2);
  return list;
}

// list(W, moments, base); releases the room's two protections.
SEXP engine_result(double w, const pass_room& room) {
  // Must be called with allocate_room()'s two protections on top of the stack, since the UNPROTECT
  // below releases them by count and not by name.
  const SEXP moment_matrix = room.moments, row_means = room.row_means;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_VECTOR_ELT(result, 0, Rf_ScalarReal(w));
  SET_VECTOR_ELT(result, 1, moment_matrix);
  // Without a base the third element keeps the NULL that a new R list starts with.
  if (!Rf_isNull(row_means)) SET_VECTOR_ELT(result, 2, base_list(row_means, room.M3));
  SET_STRING_ELT(names, 0, Rf_mkChar("W"));
  SET_STRING_ELT(names, 1, Rf_mkChar("moments"));
  SET_STRING_ELT(names, 2, Rf_mkChar("base"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  // Two for the list and its names here, two for the moments and row means from allocate_room().
  // Those two are already held by the list if they were asked for.
  UNPROTECT(4);
  return result;
}

}  // namespace

// Gives the blocks' first rows, counted from 0, followed by n, so the result is one longer than
// the number of blocks: 2 rows form a single block and give 0, 2. The negated comparison refuses
// NaN as well as negative numbers.
extern "C" SEXP w_blocks_cpp(SEXP n) {
  if (TYPEOF(n) != REALSXP || XLENGTH(n) != 1 || !(REAL(n)[0] >= 0) ||
      REAL(n)[0] > INT_MAX || REAL(n)[0] != std::floor(REAL(n)[0])) {
    Rf_error("n must be one whole number of rows");
  }
  const std::vector<std::size_t> blocks = engine_blocks(std::size_t(REAL(n)[0]));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, R_xlen_t(blocks.size())));
  std::copy(blocks.begin(), blocks.end(), REAL(out));
  UNPROTECT(1);
  return out;
}

// Part of a pass, as raw bytes that can be stored, added to others by w_add_sums_cpp() or finished
// by w_join_sums_cpp(). Because the sums are exact, splitting the tiles over several calls changes
// no bit of the final W.
extern "C" SEXP w_tile_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP tiles,
                                SEXP moments, SEXP threads, SEXP start) {
  arguments a;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_flag(moments, "moments must be TRUE or FALSE");
  if (wrong) Rf_error("%s", wrong);
  const std::size_t* chosen = read_tiles(tiles, a.n);
  const R_xlen_t count = XLENGTH(tiles);
  const R_xlen_t length = engine_sums_bytes(a.n, a.V);
  check_start(start, length);
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, length));
  attempt at;
  attempt_work<engine_interrupted>([&] {
    engine_sums sums;
    sums.reset(std::size_t(a.n), std::size_t(a.V));
    // With a start, the listed tiles are added on top of the sums of an earlier call; without one
    // they are added to the zeros that reset() left. The tiles listed now should not be among
    // those already in start, or they count twice.
    if (!Rf_isNull(start)) read_sums(RAW(start), sums);
    engine_tile_sums(data_of(a), chosen, std::size_t(count), a.threads,
                     r_interrupt_requested, LOGICAL(moments)[0] != 0, sums);
    write_sums(sums, RAW(out));
  }, at);
  end_attempt(at);
  UNPROTECT(1);
  return out;
}

// Works on the encoded sums alone and needs neither x nor the sizes. It can therefore check only
// that the lengths agree and are whole numbers of sums; that both come from the same data is the
// caller's to ensure.
extern "C" SEXP w_add_sums_cpp(SEXP a, SEXP b) {
  if (TYPEOF(a) != RAWSXP || TYPEOF(b) != RAWSXP || XLENGTH(a) != XLENGTH(b) ||
      XLENGTH(a) % bytes_per_sum != 0) {
    Rf_error("a and b must be sums of tiles of the same data");
  }
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, XLENGTH(a)));
  add_sums(RAW(a), RAW(b), XLENGTH(a) / bytes_per_sum, RAW(out));
  UNPROTECT(1);
  return out;
}

// The pattern of the routines that return W: check every argument, allocate R's results, run the
// engine, turn a failure into an R error, and only then build the list.
extern "C" SEXP w_engine_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP moments,
                             SEXP base, SEXP threads, SEXP progress) {
  arguments a;
  progress_report report;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_flag(moments, "moments must be TRUE or FALSE");
  if (!wrong) wrong = read_flag(base, "base must be TRUE or FALSE");
  if (!wrong) wrong = report.read(progress);
  if (wrong) Rf_error("%s", wrong);
  report.describe_pass(std::size_t(a.n));
  pass_room room;
  allocate_room(a, moments, base, room);
  attempt at;
  double w = 0.0;
  compute_w(room, w, at, [&](double* moment_values, engine_base* base_values) {
    task_tally tally;
    const double value = engine_w(data_of(a), a.threads,
                                  [&] { return report.poll(tally); }, moment_values,
                                  base_values);
    report.finish(tally);
    return value;
  });
  // Comes before engine_result() so that a failed or interrupted pass ends here, and the initial
  // 0.0 in w is never returned as a result.
  end_attempt(at);
  return engine_result(w, room);
}

// Completes a pass whose tiles were summed in parts. The parts must together hold every tile
// exactly once, because engine_finish() takes its sums to be those of all tiles. There is no
// threads argument, hence the separate readers in place of read_common().
extern "C" SEXP w_join_sums_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP parts,
                                SEXP moments, SEXP base) {
  arguments a;
  const char* wrong = read_data(x, sizes, a);
  if (!wrong) wrong = read_kernel(kernel, a);
  if (!wrong) wrong = read_flag(moments, "moments must be TRUE or FALSE");
  if (!wrong) wrong = read_flag(base, "base must be TRUE or FALSE");
  if (wrong) Rf_error("%s", wrong);
  check_parts(parts, engine_sums_bytes(a.n, a.V));
  pass_room room;
  allocate_room(a, moments, base, room);
  attempt at;
  double w = 0.0;
  compute_w(room, w, at, [&](double* moment_values, engine_base* base_values) {
    engine_sums total, part;
    total.reset(std::size_t(a.n), std::size_t(a.V));
    // Gives part the dimensions of total, as engine_sums::add() throws when the two do not fit.
    // The same room then serves for each part in turn, and the order of the parts does not affect
    // the result.
    part.reset(std::size_t(a.n), std::size_t(a.V));
    for (R_xlen_t i = 0; i < XLENGTH(parts); ++i) {
      read_sums(RAW(VECTOR_ELT(parts, i)), part);
      total.add(part);
    }
    return engine_finish(data_of(a), total, moment_values, base_values);
  });
  end_attempt(at);
  return engine_result(w, room);
}

extern "C" SEXP w_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP base,
                                 SEXP perms, SEXP threads) {
  arguments a;
  const char* wrong = read_replicates(x, sizes, kernel, base, threads, a);
  if (wrong) Rf_error("%s", wrong);
  // Each replicate needs V - 1 permutations of n rows, the first variable keeping its order: with
  // 3 variables, 10 replicates take 20 columns.
  const replicate_permutations given = read_permutations(
      perms, permutation_forms::given, "perms", a.n, a.V - 1, but_the_first);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, given.count));
  progress_report silent;
  compute_replicates(a, given, REAL(out), silent);
  // One protection is for out; the other balances the one that read_permutations() leaves behind.
  UNPROTECT(2);
  return out;
}

// Takes a number of replicates where w_replicates_cpp() takes the permutations themselves. They
// are drawn while the engine runs, through the callback that compute_replicates() passes on and
// that the engine calls from the calling thread alone.
extern "C" SEXP w_drawn_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP base,
                                       SEXP count, SEXP threads, SEXP progress) {
  arguments a;
  progress_report report;
  const char* wrong = read_replicates(x, sizes, kernel, base, threads, a);
  if (!wrong) wrong = report.read(progress);
  if (wrong) Rf_error("%s", wrong);
  report.describe_replicates();
  const replicate_permutations drawn = read_permutations(
      count, permutation_forms::drawn, "count", a.n, a.V - 1, but_the_first);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, drawn.count));
  compute_replicates(a, drawn, REAL(out), report);
  UNPROTECT(2);
  return out;
}

extern "C" SEXP w_multiscale_replicates_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP bases,
                                            SEXP perms, SEXP threads) {
  arguments a;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (wrong) Rf_error("%s", wrong);
  if (a.V < 2) Rf_error("permutation replicates need at least two variables");
  if (TYPEOF(bases) != VECSXP || XLENGTH(bases) < 1 || XLENGTH(bases) > 64) {
    Rf_error("bases must be a list of 1 to 64 bases, one per scale");
  }
  const R_xlen_t S = XLENGTH(bases);
  // Every base is checked before the work begins, where an R error may still be raised; the work
  // below then reads the list without further tests. The message counts the scales from 1, as R
  // does.
  for (R_xlen_t s = 0; s < S; ++s) {
    SEXP base = VECTOR_ELT(bases, s);
    if (TYPEOF(base) != VECSXP || XLENGTH(base) != 2 ||
        TYPEOF(VECTOR_ELT(base, 0)) != REALSXP || XLENGTH(VECTOR_ELT(base, 0)) != a.n * a.V ||
        TYPEOF(VECTOR_ELT(base, 1)) != REALSXP || XLENGTH(VECTOR_ELT(base, 1)) != 1) {
      Rf_error("base %d is not a base w_engine_cpp gave for this x and these sizes", int(s + 1));
    }
  }
  const replicate_permutations p = read_permutations(
      perms, permutation_forms::either, "perms", a.n, a.V - 1, but_the_first);
  // Compared in double, as the product may not fit an int. With 64 scales the limit is 33,554,431
  // replicates.
  if (double(p.count) * double(S) > double(INT_MAX)) Rf_error("too many replicates for one call");
  // A row per scale and a column per replicate, so that in column-major order element b S + s is
  // replicate b at scale s, just where the engine writes it.
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(S), int(p.count)));
  attempt_replicates(p, [&] {
    std::vector<engine_base> scales(static_cast<std::size_t>(S));
    for (R_xlen_t s = 0; s < S; ++s) {
      SEXP base = VECTOR_ELT(bases, s);
      const double* row_means = REAL(VECTOR_ELT(base, 0));
      scales[s].row_mean.assign(row_means, row_means + a.n * a.V);
      scales[s].M3 = REAL(VECTOR_ELT(base, 1))[0];
    }
    engine_multiscale_replicates(data_of(a), scales, p.indices, std::size_t(p.count), a.threads,
                                 r_interrupt_requested, REAL(out), permutation_drawer(p));
  });
  UNPROTECT(2);
  return out;
}

namespace {

// Enough pivots for the kernels of one or a few columns to settle; wider
// kernels, whose spectra are flat, lean on the bound for the rest.
constexpr std::size_t rank_cap = 96;

// Stores the number of kernels in S and checks that averages has three values for each. A kernel
// that marks no variable passes here and is refused by kernel_spectra() with an exception.
const char* read_kernels(SEXP members, SEXP averages, R_xlen_t V, R_xlen_t& S) {
  SEXP dim = Rf_getAttrib(members, R_DimSymbol);
  if (TYPEOF(members) != LGLSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != V || double(INTEGER(dim)[0]) * INTEGER(dim)[1] != double(XLENGTH(members))) {
    return "members must be a logical matrix with a row per variable";
  }
  S = INTEGER(dim)[1];
  for (R_xlen_t i = 0; i < XLENGTH(members); ++i) {
    // R stores a logical NA as a nonzero integer, so it could be taken for a marked variable if it
    // went through.
    if (LOGICAL(members)[i] == NA_LOGICAL) return "members must not be NA";
  }
  if (TYPEOF(averages) != REALSXP || XLENGTH(averages) != 3 * S) {
    return "averages must be a double matrix of 3 rows, a column per kernel";
  }
  for (R_xlen_t i = 0; i < XLENGTH(averages); ++i) {
    if (!std::isfinite(REAL(averages)[i])) return "averages must be finite";
  }
  return nullptr;
}

// The eigenvalues of the symmetric r-by-r matrix M (by column) into w, in
// increasing order, as R's eigen(M, symmetric = TRUE, only.values = TRUE)
// computes them before it reverses them: LAPACK's dsyevr on a copy, its
// lower triangle, its work sizes as dsyevr asks. False where eigen() itself
// would fail (a value not finite, or LAPACK's error), which it is left to.
bool symmetric_eigenvalues(const double* M, int r, double* w) {
  // Expects r of at least 1, which the caller tests. The values are checked first because LAPACK
  // does not promise an error for input that is not finite.
  for (R_xlen_t i = 0; i < R_xlen_t(r) * r; ++i) {
    if (!std::isfinite(M[i])) return false;
  }
  // dsyevr destroys the triangle it reads, and the caller still needs M intact to return it whole
  // if this function gives false.
  double* copy = reinterpret_cast<double*>(R_alloc(std::size_t(r) * r, sizeof(double)));
  std::copy(M, M + std::size_t(r) * r, copy);
  int* support = reinterpret_cast<int*>(R_alloc(2 * std::size_t(r), sizeof(int)));
  const char jobz = 'N', range = 'A', uplo = 'L';
  // With range 'A' all eigenvalues are wanted, and dsyevr does not read the interval bounds vl,
  // vu, il and iu; they are there to fill the argument list.
  const double vl = 0.0, vu = 0.0, abstol = 0.0;
  const int il = 0, iu = 0;
  int found = 0, info = 0, lwork = -1, liwork = -1, iwork_size = 0;
  double work_size = 0.0;
  // The two lengths of -1 make this a query: dsyevr computes no eigenvalues and only writes the
  // best work sizes. With jobz 'N' no eigenvectors are formed, so the null pointer in their place
  // is not used.
  F77_CALL(dsyevr)(&jobz, &range, &uplo, &r, copy, &r, &vl, &vu, &il, &iu, &abstol, &found, w,
                   nullptr, &r, support, &work_size, &lwork, &iwork_size, &liwork,
                   &info FCONE FCONE FCONE);
  if (info != 0) return false;
  // LAPACK reports the size of a double workspace as a double and that of an integer workspace as
  // an int, hence one cast and one plain copy.
  lwork = int(work_size);
  liwork = iwork_size;
  double* work = reinterpret_cast<double*>(R_alloc(std::size_t(lwork), sizeof(double)));
  int* iwork = reinterpret_cast<int*>(R_alloc(std::size_t(liwork), sizeof(int)));
  F77_CALL(dsyevr)(&jobz, &range, &uplo, &r, copy, &r, &vl, &vu, &il, &iu, &abstol, &found, w,
                   nullptr, &r, support, work, &lwork, iwork, &liwork,
                   &info FCONE FCONE FCONE);
  return info == 0;
}

}  // namespace

extern "C" SEXP kernel_spectra_cpp(SEXP x, SEXP sizes, SEXP kernel, SEXP members,
                                   SEXP averages, SEXP threads) {
  arguments a;
  R_xlen_t S = 0;
  const char* wrong = read_common(x, sizes, kernel, threads, a);
  if (!wrong) wrong = read_kernels(members, averages, a.V, S);
  if (wrong) Rf_error("%s", wrong);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 3, int(S)));
  // The leading parts' room, as large as the factors can be, made here
  // where R may raise an error.
  const std::size_t most = std::size_t(std::min<double>(double(rank_cap), double(a.n)));
  double* room = reinterpret_cast<double*>(R_alloc(std::size_t(S) * most * most, sizeof(double)));
  double** rooms = reinterpret_cast<double**>(R_alloc(S + 1, sizeof(double*)));
  // The rooms lie most^2 doubles apart whatever rank is reached. Within its room a matrix is
  // packed r by r from the start, so its columns are r apart and not most.
  for (R_xlen_t s = 0; s < S; ++s) rooms[s] = room + std::size_t(s) * most * most;
  attempt at;
  attempt_work<engine_interrupted>([&] {
    kernel_spectra(data_of(a), LOGICAL(members), REAL(averages), std::size_t(S), rank_cap,
                   a.threads, r_interrupt_requested, REAL(out), rooms);
  }, at);
  end_attempt(at);
  // Each part's positive eigenvalues, largest first, as kernel_spectra()
  // in R took them from eigen(); a part that eigen() would refuse is
  // returned whole instead, for eigen() to refuse it as before.
  SEXP leading = PROTECT(Rf_allocVector(VECSXP, S));
  SEXP refused = PROTECT(Rf_allocVector(VECSXP, S));
  double* values = reinterpret_cast<double*>(R_alloc(most + 1, sizeof(double)));
  for (R_xlen_t s = 0; s < S; ++s) {
    // The third value of each column of out is the number of pivots taken, a whole number stored
    // as a double.
    const int r = int(REAL(out)[3 * s + 2]);
    if (r > 0 && !symmetric_eigenvalues(rooms[s], r, values)) {
      SEXP part = Rf_allocVector(REALSXP, R_xlen_t(r) * r);
      // Stored in the protected list as soon as it is allocated, so no later allocation can
      // collect it. The matching element of leading stays NULL, which tells R to use this matrix
      // instead.
      SET_VECTOR_ELT(refused, s, part);
      std::copy(rooms[s], rooms[s] + std::size_t(r) * r, REAL(part));
      continue;
    }
    // With no pivots taken, values is not filled and neither loop runs, so the kernel gets an
    // empty vector and not NULL.
    int positive = 0;
    for (int k = 0; k < r; ++k) positive += values[k] > 0.0;
    SEXP kept = Rf_allocVector(REALSXP, positive);
    SET_VECTOR_ELT(leading, s, kept);
    double* into = REAL(kept);
    // LAPACK returns the values in increasing order, so reading from the end gives the largest
    // first: -0.01, 0.2, 0.5 becomes 0.5, 0.2. The test is the same as in the count above, so
    // exactly the allocated elements are written.
    for (int k = r - 1; k >= 0; --k) {
      if (values[k] > 0.0) *into++ = values[k];
    }
  }
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(result, 0, out);
  SET_VECTOR_ELT(result, 1, leading);
  SET_VECTOR_ELT(result, 2, refused);
  // Releases out, leading, refused and result; the first three are by now held by result.
  UNPROTECT(4);
  return result;
}

}  // namespace bexil
