# Entry points. Everything builds with CMake and Ninja below build/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test test-plain test-sanitize bench fuzz tsan clean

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

# Every test, then every test again under AddressSanitizer and UBSan.
test: test-plain test-sanitize

bench: deps
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target benchmarks
	scripts/run-bench build/bench

clean:
	rm -rf build
