# Development entry points. `make demo` and `make test` set up a fresh Debian
# machine themselves (as root), then build and install the package.
RSCRIPT ?= Rscript
R ?= R

.PHONY: deps install demo test test-cpp ci-gates compressed-formats sanitize tsan valgrind gctorture fuzz fuzz-smoke check bench bench-quick bench-portable bench-parsers bench-floor format format-check strict-compile \
	portable-suite libcxx-compile windows-compile cross-tests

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
	bash tools/ci-gates

# Fails unless the package builds here with every compression format.
compressed-formats:
	bash tools/compressed-formats

# Robustness runs.
sanitize:
	bash tools/sanitize

# ThreadSanitizer over the threaded read's R-free units and fuzz target.
tsan:
	bash tools/tsan

valgrind:
	bash tools/valgrind

gctorture: deps
	bash tools/gctorture

fuzz:
	bash fuzz/run long

fuzz-smoke:
	bash fuzz/run smoke

# R CMD build + R CMD check --as-cran on the tarball, offline.
check:
	bash tools/check

# Benchmarks against peers; never part of the tests.
bench:
	bash bench/run full

bench-quick:
	bash bench/run quick

# The same benchmark on the portable build (no SIMD), and the parsers' costs per field.
bench-portable:
	bash bench/run portable

bench-parsers:
	bash bench/parsers bench/data/*.csv

# The single-thread read over the floor of only reading each file and counting its line feeds and commas.
bench-floor:
	bash bench/floor

format:
	clang-format-14 -i src/*.cpp src/*.h cpptests/*.cpp cpptests/*.h fuzz/*.cpp fuzz/*.h

# Gates: the format above, and every source free of warnings under gcc and clang.
format-check:
	bash tools/format-check

strict-compile:
	bash tools/strict-compile

# Platform gates: the suite without SIMD, compiles against libc++ (macOS) and
# mingw-w64 (Windows), and the R-free units on aarch64, s390x and Windows.
portable-suite:
	bash tools/portable-suite

libcxx-compile:
	bash tools/libcxx-compile

windows-compile:
	bash tools/windows-compile

cross-tests:
	bash tools/cross-tests
