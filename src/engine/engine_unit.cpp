// The engine's computations for variables, built as one translation unit.
// Each file included holds one part and compiles on its own (make tsan
// builds them so), but each translation unit brings its own copy of the
// debugging information of the standard library's types, and as separate
// units these parts took 540 KB more of the installed package, past the
// 5 MB above which R CMD check adds a note (docs/contributing.md). Names
// in their unnamed namespaces must therefore differ from file to file.
#include "pair_loop_pragmas.h"

#include "engine_data.cpp"
#include "exact_sums.cpp"
#include "kernel_spectra.cpp"
#include "pair_kernels.cpp"
#include "variable_cube_sums.cpp"
#include "vector_paths.cpp"
#include "w_family_replicates.cpp"
#include "w_multiscale_replicates.cpp"
#include "w_pass.cpp"
#include "w_replicates.cpp"
