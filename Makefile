# Builds, tests and demonstrates kiln. A plain `make` needs only CMake, a C++ compiler and libseccomp (OpenSSL
# too for kiln's HTTPS), `make SERVER=OFF` (kiln alone) not even libseccomp; every other target installs (as
# root) or names (otherwise) the Debian packages it needs.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

FUZZ_SECONDS ?= 60

# ON or OFF: the Linux builds' tests, warnings as errors, and kilnserv (SERVER=OFF builds kiln
# alone, without the tests). `make test` turns the first two on; left empty, a build folder keeps
# what it was configured with.
TESTS ?=
WERROR ?=
SERVER ?=
werror = $(if $(WERROR),-DKILN_WERROR=$(WERROR))
checks = $(if $(SERVER),-DKILN_SERVER=$(SERVER)) $(if $(TESTS),-DKILN_TESTS=$(TESTS),$(if $(filter OFF,$(SERVER)),-DKILN_TESTS=OFF)) $(werror)
# CMake and a C++ compiler count wherever they come from; only when one is missing, or libseccomp's
# header (for the sandbox's system call filter of kilnserv; not for SERVER=OFF nor kiln.exe), is
# the build need installed (with OpenSSL, for kiln's HTTPS). Without OpenSSL, kiln speaks plain
# HTTP only.
client_tools = command -v cmake >/dev/null && command -v c++ >/dev/null
server_tools = { test "$(SERVER)" = OFF || test -e /usr/include/seccomp.h; }
build_tools = { $(client_tools) && $(server_tools); } || scripts/install-deps.sh build

.PHONY: all windows asan fuzz-build package test demo fuzz bench clean

all:
	@$(build_tools)
	cmake -S . -B build $(CMAKE_FLAGS) $(checks)
	cmake --build build -j $(JOBS)

windows:
	@$(client_tools) || scripts/install-deps.sh build
	@scripts/install-deps.sh windows
	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release $(werror)
	cmake --build build-win -j $(JOBS)

asan:
	@$(build_tools)
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKILN_SANITIZE=ON $(checks)
	cmake --build build-asan -j $(JOBS)

# The fuzz targets, and with them every Linux product file compiled by clang too, whose warnings
# fail `make test` as gcc's do.
fuzz-build:
	@$(build_tools)
	@scripts/install-deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKILN_FUZZ=ON -DKILN_SANITIZE=ON -DKILN_TESTS=OFF $(werror)
	cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_SECONDS)

bench:
	@$(build_tools)
	@scripts/install-deps.sh bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKILN_BENCH=ON -DKILN_TESTS=OFF $(werror)
	cmake --build build-bench -j $(JOBS)
	scripts/bench.sh

package: all windows
	@scripts/install-deps.sh package
	scripts/package.sh

# The test toolchain comes first: the builds below compile the tests against it.
test:
	@scripts/install-deps.sh test
	$(MAKE) all windows asan fuzz-build package TESTS=ON WERROR=ON
	scripts/run-tests.sh

demo:
	@scripts/install-deps.sh demo
	$(MAKE) all
	scripts/demo.sh

clean:
	rm -rf build build-win build-asan build-fuzz build-bench build-notls build-client dist
