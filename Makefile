# Entry points for a fresh machine: `make demo` shows W on real data,
# `make test` runs R CMD check --as-cran (`make check`) and the test suite.
# Both install what they need first.
# LIB=/some/dir installs the package there instead of R's default library
# (and puts it first on R's library path), to keep several builds apart.
R ?= R
RSCRIPT ?= Rscript
LIB ?=
ROUNDS ?= 5
SIZES ?=

ifneq ($(LIB),)
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
INSTALL_FLAGS := -l $(LIB)
endif

.PHONY: deps install demo check test bench

deps:
	bash tools/install-deps.sh

install: deps
	$(if $(LIB),mkdir -p $(LIB))
	$(R) CMD INSTALL $(INSTALL_FLAGS) .

demo: install
	$(RSCRIPT) tools/demo.R

check: deps
	R=$(R) bash tools/check.sh

test: install check
	$(RSCRIPT) tools/run-tests.R

# Speed and memory against the literal algorithm, the exp() floor and dHSIC
# (installed from CRAN when missing); by hand, not part of the tests.
bench: install
	$(RSCRIPT) -e 'if (!requireNamespace("dHSIC", quietly = TRUE)) install.packages("dHSIC", repos = "https://cloud.r-project.org")'
	$(RSCRIPT) bench/run.R $(ROUNDS) $(SIZES)
