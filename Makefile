# Front door for newcomers and CI; the build itself is CMake.
#   make         build (needs the tools; `make deps` installs them)
#   make deps    install the Debian packages building and testing need
#   make demo    build, make a demo BBS folder, run quevis in it
#   make test    build and run every test, then again under ASan and UBSan
#   make bench   Release build, benchmark figures
#   make fuzz    libFuzzer targets for a set time each
#   make package Debian package
#
# demo, test, bench, fuzz and package install what is missing the first
# time (a stamp in the build folder remembers it, and is made again when the
# list of packages changes); a plain build never runs the install script.

JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
CMAKE_FLAGS ?=
DEPS_STAMP := $(BUILD)/.deps-installed

.PHONY: all deps build demo test test-fast test-san bench fuzz package clean

all: build

deps:
	@bash scripts/install-deps.sh
	@mkdir -p $(BUILD) && touch $(DEPS_STAMP)

$(DEPS_STAMP): scripts/install-deps.sh
	@bash scripts/install-deps.sh
	@mkdir -p $(BUILD) && touch $@

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only what the demo runs: quevis and the demo generator, not the tests.
demo: $(DEPS_STAMP)
	@$(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quevis make_demo_users
	@bash scripts/demo.sh $(BUILD)

test-fast: $(DEPS_STAMP)
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san: $(DEPS_STAMP)
	cmake -S . -B $(SAN_BUILD) -DQUEVIS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-fast test-san

bench: $(DEPS_STAMP)
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUEVIS_BENCH=ON -DQUEVIS_TESTS=OFF
	cmake --build build-release -j $(JOBS)
	@bash bench/run.sh build-release

fuzz: $(DEPS_STAMP)
	CXX=clang++ cmake -S . -B build-fuzz -DQUEVIS_FUZZ=ON -DQUEVIS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	@bash fuzz/run.sh build-fuzz

package: $(DEPS_STAMP)
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-release build-fuzz
