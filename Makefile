# Builds, tests and demonstrates kiln. Every target installs what it misses.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all windows asan deps test demo fuzz bench clean

all: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

windows: deps
	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-win -j $(JOBS)

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKILN_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

deps:
	@scripts/install-deps.sh

test: all windows asan
	scripts/run-tests.sh

demo: all
	scripts/demo.sh

clean:
	rm -rf build build-win build-asan
