# Entry points for a fresh machine: `make demo` shows W on real data,
# `make test` runs R CMD check --as-cran (`make check`), whose run of the
# test suite ends its output with the count of passed and failed tests.
# Both install what they need first.
# Without LIB, the package goes to R's first library when it can be written
# to and to the user's personal library otherwise (made when missing), as
# install.packages() does. LIB=/some/dir installs it there instead (and puts
# it first on R's library path), to keep several builds apart.
R ?= R
RSCRIPT ?= Rscript
LIB ?=
ROUNDS ?= 5
SIZES ?=

ifneq ($(LIB),)
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
endif

.PHONY: deps install demo check test test-installed bench clean

deps:
	bash tools/install-deps.sh

install: deps
	$(if $(LIB),mkdir -p $(LIB))
	lib="$(or $(LIB),$$($(RSCRIPT) tools/library-dir.R))" && \
	  R=$(R) bash tools/install-package.sh "$$lib" && \
	  echo "Bexil installed in $$lib"

# R CMD INSTALL reuses the object files left in src/ by an earlier build,
# whatever flags that build had (a debugging build's -O0 among them): remove
# them before timing anything.
clean:
	rm -f src/*.o src/*/*.o src/*.so src/*.dll

demo: install
	$(RSCRIPT) tools/demo.R

check: deps
	R=$(R) bash tools/check.sh

test: install check

# The suite alone against the installed package, without R CMD check.
test-installed: install
	$(RSCRIPT) tools/run-tests.R

# Speed and memory against the literal algorithm, the exp() floor and dHSIC
# (installed when missing, from the repository R is configured with); by
# hand, not part of the tests.
bench: install
	$(RSCRIPT) tools/install-packages.R "$(or $(LIB),$$($(RSCRIPT) tools/library-dir.R))" dHSIC
	$(RSCRIPT) bench/run.R $(ROUNDS) $(SIZES)

# Checks of memory safety and of every way out of the compiled code, as CRAN
# runs them (docs/contributing.md). The sanitized build goes to its
# own library, SANITIZED_LIB; the plain one to LIB as above.
SANITIZED_LIB ?= $(CURDIR)/.lib-sanitized
FUZZ_CASES ?= 3000
FUZZ_SEED ?= 1
SANITIZED = R_LIBS=$(SANITIZED_LIB)$(if $(R_LIBS),:$(R_LIBS)) bash tools/checks/sanitized.sh

SANITIZED_BUILD = $(SANITIZED_LIB)/Bexil/libs/Bexil.so

.PHONY: install-sanitized test-sanitized fuzz fuzz-functions gctorture valgrind memory tsan ci-checks

# Rebuilt only when the package's sources or the sanitizer flags change.
$(SANITIZED_BUILD): DESCRIPTION NAMESPACE $(wildcard R/*.R src/Makevars src/install.libs.R src/*/*.cpp src/*/*.h) \
		tools/checks/Makevars.sanitizers tools/checks/install-sanitized.sh | deps
	bash tools/checks/install-sanitized.sh $(SANITIZED_LIB)

install-sanitized: $(SANITIZED_BUILD)

test-sanitized: $(SANITIZED_BUILD)
	$(SANITIZED) $(RSCRIPT) tools/run-tests.R

fuzz: $(SANITIZED_BUILD)
	$(SANITIZED) $(RSCRIPT) tools/fuzz/fuzz.R --cases $(FUZZ_CASES) --seed $(FUZZ_SEED)

# Hostile data and arguments for w_stat(), w_test(), print() and plot(), on
# the plain build: FUNCTION_FUZZ_CASES calls from seed FUNCTION_FUZZ_SEED.
FUNCTION_FUZZ_CASES ?= 5000
FUNCTION_FUZZ_SEED ?= 1
fuzz-functions: install
	$(RSCRIPT) tools/fuzz/fuzz_functions.R --cases $(FUNCTION_FUZZ_CASES) --seed $(FUNCTION_FUZZ_SEED)

gctorture: $(SANITIZED_BUILD)
	$(SANITIZED) $(RSCRIPT) tools/checks/run-test-files.R gctorture

memory: install
	$(RSCRIPT) tools/checks/run-test-files.R memory unwinding

valgrind: install
	bash tools/checks/valgrind.sh

# The engine's threads under ThreadSanitizer: a driver without R built with
# the engine's sources, run to the end; any report fails it.
CXX ?= g++
TSAN_BUILD ?= $(CURDIR)/.tsan
tsan:
	mkdir -p $(TSAN_BUILD)
	$(CXX) -std=gnu++14 -g -O1 -fsanitize=thread -pthread -Isrc/engine \
		tools/checks/engine_tsan.cpp src/engine/w_pass.cpp src/engine/w_replicates.cpp \
		src/engine/w_multiscale_replicates.cpp src/engine/w_family_replicates.cpp \
		src/engine/exact_sums.cpp \
		src/engine/engine_data.cpp src/engine/pair_kernels.cpp src/engine/vector_paths.cpp \
		src/engine/kernel_spectra.cpp src/engine/w_map_engine.cpp src/engine/map_third_moment.cpp \
		src/engine/variable_cube_sums.cpp \
		src/engine/thread_pool.cpp src/shared/vector_exp.cpp -o $(TSAN_BUILD)/engine_tsan
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" $(TSAN_BUILD)/engine_tsan

ci-checks: fuzz fuzz-functions gctorture valgrind tsan
