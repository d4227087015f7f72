# Entry points for a fresh machine: `make demo` shows W on real data,
# `make test` runs R CMD check --as-cran (`make check`) and the test suite.
# Both install what they need first.
# LIB=/some/dir installs the package there instead of R's default library
# (and puts it first on R's library path), to keep several builds apart.
R ?= R
RSCRIPT ?= Rscript
LIB ?=

ifneq ($(LIB),)
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
INSTALL_FLAGS := -l $(LIB)
endif

.PHONY: deps install demo check test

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
