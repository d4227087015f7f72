// The engine's library: every compiled routine that the package's R code
// calls besides the two exact routines of the library Bexil, so that Bexil's
// table holds those two alone.
#include "family_replicates_glue.h"
#include "map_third_moment_glue.h"
#include "median_distance_glue.h"
#include "null_moments_glue.h"
#include "numeric_columns_glue.h"
#include "pair_tails_glue.h"
#include "permutations_glue.h"
#include "vector_exp_glue.h"
#include "w_engine_glue.h"
#include "variable_cube_sums_glue.h"
#include "w_map_glue.h"

#include <R_ext/Rdynload.h>

// Each row gives the name R looks a routine up by, its address cast to R's generic function
// pointer type, and its number of arguments. R refuses a .Call whose argument count differs from
// that number, so it must equal the SEXP parameters in the declaration: permutations_cpp(n, count)
// has 2, pair_tails_cpp has 6. A signature that changes needs its number changed here too, as the
// cast hides any mismatch from the compiler. R reads rows until the null name, so that row stays
// last.
static const R_CallMethodDef call_routines[] = {
    {"median_sq_distance_cpp", reinterpret_cast<DL_FUNC>(&median_sq_distance_cpp), 2},
    {"permutations_cpp", reinterpret_cast<DL_FUNC>(&permutations_cpp), 2},
    {"w_engine_cpp", reinterpret_cast<DL_FUNC>(&w_engine_cpp), 7},
    {"w_blocks_cpp", reinterpret_cast<DL_FUNC>(&w_blocks_cpp), 1},
    {"w_tile_sums_cpp", reinterpret_cast<DL_FUNC>(&w_tile_sums_cpp), 7},
    {"w_add_sums_cpp", reinterpret_cast<DL_FUNC>(&w_add_sums_cpp), 2},
    {"w_join_sums_cpp", reinterpret_cast<DL_FUNC>(&w_join_sums_cpp), 6},
    {"w_replicates_cpp", reinterpret_cast<DL_FUNC>(&w_replicates_cpp), 6},
    {"w_drawn_replicates_cpp", reinterpret_cast<DL_FUNC>(&w_drawn_replicates_cpp), 7},
    {"w_multiscale_replicates_cpp", reinterpret_cast<DL_FUNC>(&w_multiscale_replicates_cpp), 6},
    {"w_family_replicates_cpp", reinterpret_cast<DL_FUNC>(&w_family_replicates_cpp), 6},
    {"w_map_cpp", reinterpret_cast<DL_FUNC>(&w_map_cpp), 7},
    {"w_map_tile_sums_cpp", reinterpret_cast<DL_FUNC>(&w_map_tile_sums_cpp), 7},
    {"w_map_join_cpp", reinterpret_cast<DL_FUNC>(&w_map_join_cpp), 6},
    {"w_map_replicates_cpp", reinterpret_cast<DL_FUNC>(&w_map_replicates_cpp), 8},
    {"exp_array_cpp", reinterpret_cast<DL_FUNC>(&exp_array_cpp), 1},
    {"exp_array_path_cpp", reinterpret_cast<DL_FUNC>(&exp_array_path_cpp), 0},
    {"exp_gate_check_cpp", reinterpret_cast<DL_FUNC>(&exp_gate_check_cpp), 2},
    {"numeric_columns_cpp", reinterpret_cast<DL_FUNC>(&numeric_columns_cpp), 4},
    {"null_moments_cpp", reinterpret_cast<DL_FUNC>(&null_moments_cpp), 4},
    {"kernel_spectra_cpp", reinterpret_cast<DL_FUNC>(&kernel_spectra_cpp), 6},
    {"pair_tails_cpp", reinterpret_cast<DL_FUNC>(&pair_tails_cpp), 6},
    {"map_third_moment_cpp", reinterpret_cast<DL_FUNC>(&map_third_moment_cpp), 9},
    {"variable_cube_sums_cpp", reinterpret_cast<DL_FUNC>(&variable_cube_sums_cpp), 5},
    {nullptr, nullptr, 0}};

// R runs this once as it loads the library, finding it by name: R_init_ followed by the library's
// name, unmangled through extern "C". Under another name it would not run, and nothing would be
// registered.
extern "C" void R_init_BexilEngine(DllInfo* dll) {
  // The null tables are those for .C, .Fortran and .External, which have no routines here.
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  // With dynamic lookup off, R finds only registered names, so a new routine needs its row in the
  // table even when the library exports it.
  R_useDynamicSymbols(dll, FALSE);
}
