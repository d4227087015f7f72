# Every compiled routine but the two exact ones lives in the package's second
# shared library, BexilEngine, so that the library Bexil registers those two
# alone. R CMD check takes the library of the useDynLib() directive for the
# package's own, so BexilEngine is loaded here instead. Each routine it
# registers (the one table of them, in src/engine/registration.cpp) is bound
# in the namespace under its name to its registered symbol, for .Call; the
# namespace is sealed only after .onLoad() returns.
.onLoad <- function(libname, pkgname) {
  dll <- library.dynam("BexilEngine", pkgname, libname)
  namespace <- topenv()
  for (name in names(getDLLRegisteredRoutines(dll)$.Call)) {
    assign(name, getNativeSymbolInfo(name, dll)$address, envir = namespace)
  }
}

.onUnload <- function(libpath) {
  library.dynam.unload("BexilEngine", libpath)
}
