# Front door for newcomers and CI; the build itself is CMake.
#   make demo    build, make a demo BBS folder, run quevis in it
#   make test    build and run every test, then again under ASan and UBSan
#   make bench   Release build, benchmark figures
#   make fuzz    libFuzzer targets for a set time each
#   make package Debian package

JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
CMAKE_FLAGS ?=

.PHONY: all deps build demo test test-fast test-san bench fuzz package clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only what the demo runs: quevis and the demo generator, not the tests.
demo: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quevis make_demo_users
	@bash scripts/demo.sh $(BUILD)

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san: deps
	cmake -S . -B $(SAN_BUILD) -DQUEVIS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-fast test-san

bench: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUEVIS_BENCH=ON -DQUEVIS_TESTS=OFF
	cmake --build build-release -j $(JOBS)
	@bash bench/run.sh build-release

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DQUEVIS_FUZZ=ON -DQUEVIS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	@bash fuzz/run.sh build-fuzz

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-release build-fuzz
