# Entry points for a fresh machine: `make demo` shows W on real data,
# `make test` runs the test suite. Both install what they need first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install demo test

deps:
	bash tools/install-deps.sh

install: deps
	$(R) CMD INSTALL --no-test-load . >/dev/null

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R
