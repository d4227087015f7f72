/*
 * Hands R its table of .Call routines as the library loads.
 */
#include "entry_routines.h"

#include <R_ext/Rdynload.h>

static const R_CallMethodDef call_routines[] = {
    {"TmW_Gauss_cpp", reinterpret_cast<DL_FUNC>(&TmW_Gauss_cpp), 1},
    {"TmW_Lap_cpp", reinterpret_cast<DL_FUNC>(&TmW_Lap_cpp), 1},
    {nullptr, nullptr, 0}};

extern "C" void R_init_Bexil(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  // From here on, R finds only registered routines by name.
  R_useDynamicSymbols(dll, FALSE);
}
