// The .Call routine of the replicates of a family of kernel pairs.
#ifndef BEXIL_FAMILY_REPLICATES_GLUE_H
#define BEXIL_FAMILY_REPLICATES_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// The W of each replicate for each member of a family of kernel pairs of two
// sides, an F x m matrix (see engine_family_replicates). fixed and moved: a
// side's kernels, each list(x, exponential, squarings): x an n x c double
// matrix divided by the kernel's bandwidth, exponential TRUE or FALSE,
// squarings a vector of whole numbers from 0 to 64. members: a 2 x F integer
// matrix, each column a kernel of the fixed side and one of the moved side,
// counted from 1 in the order the squarings give them. bases: F bases of
// w_engine_cpp for the two, the fixed side first. perms: given (n rows, a
// column per replicate) or a count to draw.
SEXP w_family_replicates_cpp(SEXP fixed, SEXP moved, SEXP members, SEXP bases, SEXP perms,
                             SEXP threads);
}

#endif
