# Entry points. Everything builds with CMake and Ninja below build/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test test-plain test-sanitize test-zlib-only bench fuzz soak tsan clean serve serve-apache install

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build/sanitize $(CMAKE_FLAGS) -DTARVEX_SANITIZE=ON
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)

# The suites that compress, again in a build with zlib as the only deflate engine.
ZLIB_ONLY_SUITES = tests/filter tests/e2e
test-zlib-only: deps
	cmake -S . -B build/zlib-only $(CMAKE_FLAGS) -DTARVEX_ZLIB_ONLY=ON
	cmake --build build/zlib-only -j $(JOBS) --target filter_tests e2e_programs
	for suite in $(ZLIB_ONLY_SUITES); do \
	    ctest --test-dir build/zlib-only/$$suite --output-on-failure -j $(JOBS) || exit 1; \
	done

# Every test, then every test again under AddressSanitizer and UBSan, then the compressing suites
# with zlib alone.
test: test-plain test-sanitize test-zlib-only

# Installs nginx, Apache and wrk as well (bench/install-deps), builds the benchmarks and what
# they serve, twice (as released, and with zlib alone for comparison), and writes one table to
# build/bench/RESULTS.md (see docs/PERFORMANCE.md).
bench: deps
	bench/install-deps
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DTARVEX_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target benchmarks
	cmake -S . -B build/bench-zlib $(CMAKE_FLAGS) -DTARVEX_BENCH=ON -DTARVEX_ZLIB_ONLY=ON
	cmake --build build/bench-zlib -j $(JOBS) --target benchmarks
	ZLIB_BUILD_DIR=build/bench-zlib scripts/run-bench build/bench

# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) and runs each in
# FUZZ_TARGETS for FUZZ_SECONDS, FUZZ_JOBS at a time, from the committed seeds; new inputs and
# any finding stay in build/fuzz/<target>/. Fails when a target found something.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 2
FUZZ_TARGETS ?= request header dechunk acceptencoding stats datafile
fuzz: deps
	cmake -S . -B build/fuzz $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARVEX_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run-fuzz build/fuzz $(FUZZ_TARGETS)

# Serves a generated site with w3svc and the filter on 127.0.0.1 and loads it for SOAK_SECONDS
# with 64 connections while tarvex.cfg is rewritten every second; fails on any error, corrupt or
# truncated body, reset at the final SIGTERM or resident-set growth (see docs/TESTING.md).
SOAK_SECONDS ?= 300
soak: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target w3svc tarvex mbutil soak
	SOAK_SECONDS=$(SOAK_SECONDS) tests/soak/run-soak build

# Builds, stages the programs in build/stage/ and serves the sample site on
# http://127.0.0.1:8080/ with the filter loaded; Ctrl-C stops it.
serve:
	CMAKE_FLAGS='$(CMAKE_FLAGS)' JOBS='$(JOBS)' scripts/serve

# The same site from Apache httpd with mod_tarvex, on http://127.0.0.1:8081/ (HTTP/1.1, h2c) and
# https://127.0.0.1:8443/ (HTTP/2, self-signed certificate); Ctrl-C stops it.
serve-apache:
	CMAKE_FLAGS='$(CMAKE_FLAGS)' JOBS='$(JOBS)' scripts/serve-apache

# Installs the programs the build staged in build/stage/ into PREFIX and
# registers W3SVC and the filter, and writes mods-available/tarvex.load and
# tarvex.conf below APACHE_PREFIX for Apache httpd (when that directory exists);
# PREFIX/unins000 removes them again.
PREFIX ?= /opt/tarvex
APACHE_PREFIX ?= /etc/apache2
install: build
	build/stage/install --prefix '$(PREFIX)' --apache-prefix '$(APACHE_PREFIX)'

# The threaded parts again under ThreadSanitizer: Basalt (threads, locks, debug log), the filter
# (concurrent requests, a configuration reloaded under load) and its services (configuration
# monitor, activity log, worker). Not part of make test.
TSAN_SUITES = tests/BASALT tests/filter tests/net/isapi/shared
tsan: deps
	cmake -S . -B build/tsan $(CMAKE_FLAGS) -DTARVEX_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target basalt_tests filter_tests isapi_shared_tests
	for suite in $(TSAN_SUITES); do \
	    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $$TSAN_OPTIONS" \
	        ctest --test-dir build/tsan/$$suite --output-on-failure -j $(JOBS) || exit 1; \
	done

clean:
	rm -rf build
