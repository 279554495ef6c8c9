# Development entry points. `make demo` and `make test` set up a fresh Debian
# machine themselves (as root), then build and install the package.
RSCRIPT ?= Rscript
R ?= R

.PHONY: deps install demo test test-cpp ci-gates

deps:
	bash tools/install-deps

install: deps
	$(R) CMD INSTALL --preclean --no-multiarch .

demo: install
	$(RSCRIPT) -e 'library(ferrolund); str(read_columns(system.file("extdata", "example.csv", package = "ferrolund")))'

# Every test layer; ends with one line "N passed, N failed".
test: install
	bash tools/run-tests

test-cpp: deps
	bash tools/run-tests cpp

# What CI runs after `make test`.
ci-gates:
	@echo "no CI gates yet"
