// The .Call routine behind the median-heuristic bandwidth.
#ifndef BEXIL_MEDIAN_DISTANCE_GLUE_H
#define BEXIL_MEDIAN_DISTANCE_GLUE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// The median of the squared Euclidean distances between the rows of x, a
// double matrix of at least two rows, all finite, over the pairs of distinct
// rows, or only over those at a positive distance when positive_only is TRUE
// (0 when there are none): the middle one, and of an even count the upper
// of the two middle ones.
SEXP median_sq_distance_cpp(SEXP x, SEXP positive_only);
}

#endif
