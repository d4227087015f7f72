# Every compiled routine but the two exact ones lives in the package's second
# shared library, BexilEngine, so that the library Bexil registers those two
# alone. R CMD check takes the library of the useDynLib() directive for the
# package's own, so BexilEngine is loaded here instead, and its routines are
# called through the registered symbol objects that .onLoad() puts in the
# bindings below.
engine_routines <- c("median_sq_distance_cpp", "permutations_cpp",
                     "w_engine_cpp", "w_blocks_cpp", "w_tile_sums_cpp",
                     "w_add_sums_cpp", "w_join_sums_cpp", "w_replicates_cpp",
                     "w_drawn_replicates_cpp", "w_multiscale_replicates_cpp",
                     "w_map_cpp", "w_map_tile_sums_cpp", "w_map_join_cpp",
                     "w_map_replicates_cpp", "exp_array_cpp",
                     "exp_array_path_cpp", "exp_gate_check_cpp",
                     "numeric_columns_cpp", "null_moments_cpp",
                     "kernel_spectra_cpp", "map_third_moment_cpp")

median_sq_distance_cpp <- NULL
permutations_cpp <- NULL
w_engine_cpp <- NULL
w_blocks_cpp <- NULL
w_tile_sums_cpp <- NULL
w_add_sums_cpp <- NULL
w_join_sums_cpp <- NULL
w_replicates_cpp <- NULL
w_drawn_replicates_cpp <- NULL
w_multiscale_replicates_cpp <- NULL
w_map_cpp <- NULL
w_map_tile_sums_cpp <- NULL
w_map_join_cpp <- NULL
w_map_replicates_cpp <- NULL
exp_array_cpp <- NULL
exp_array_path_cpp <- NULL
exp_gate_check_cpp <- NULL
numeric_columns_cpp <- NULL
null_moments_cpp <- NULL
kernel_spectra_cpp <- NULL
map_third_moment_cpp <- NULL

.onLoad <- function(libname, pkgname) {
  dll <- library.dynam("BexilEngine", pkgname, libname)
  namespace <- topenv()
  for (name in engine_routines) {
    assign(name, getNativeSymbolInfo(name, dll)$address, envir = namespace)
  }
}

.onUnload <- function(libpath) {
  library.dynam.unload("BexilEngine", libpath)
}
