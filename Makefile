# Builds, tests and demonstrates kiln. Every target installs what it misses.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

FUZZ_SECONDS ?= 60

.PHONY: all windows asan fuzz-build deps test demo fuzz bench clean

all: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

windows: deps
	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-win -j $(JOBS)

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKILN_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

fuzz-build: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKILN_FUZZ=ON -DKILN_SANITIZE=ON -DKILN_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_SECONDS)

bench:
	@scripts/install-deps.sh gnuplot-nox libcgicc-dev time
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKILN_BENCH=ON -DKILN_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	scripts/bench.sh

deps:
	@scripts/install-deps.sh

test: all windows asan fuzz-build
	scripts/run-tests.sh

demo: all
	scripts/demo.sh

clean:
	rm -rf build build-win build-asan build-fuzz build-bench
