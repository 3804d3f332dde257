# Thin wrapper over CMake: `make run` builds the two programs and converts the
# bundled sample map, `make test` brings what the tests need and runs every
# test. See README.md.
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
BUILD     ?= build
ASAN      ?= build-asan
SAMPLE    := ne_110m_land

.PHONY: all build programs run test asan-test bench fuzz-smoke valgrind install clean package

all: build

# Everything this machine has the packages for: the programs, and the tests
# and benchmarks when what they need is installed.
build:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)

# kxatokxb and kxbdump alone: the compiler tool chain is all they need.
programs:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) --target kxatokxb kxbdump

# Converts data/$(SAMPLE).kxa into $(BUILD)/sample/$(SAMPLE).kxb (replacing an earlier result).
run: programs
	@mkdir -p $(BUILD)/sample
	@cp data/$(SAMPLE).kxa $(BUILD)/sample/
	@rm -f $(BUILD)/sample/$(SAMPLE).kxb
	cd $(BUILD)/sample && ../src/kxatokxb/kxatokxb $(SAMPLE); status=$$?; echo; \
	  ls -l $(SAMPLE).kxb && sha256sum $(SAMPLE).kxb; exit $$status

# The Debian packages come from .ci/packages: installed when run as root,
# else the apt-get line to run is printed.
test:
	.ci/ensure-packages build test
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=ON -DKX_GDAL=ON
	cmake --build $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j2

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test:
	.ci/ensure-packages build test
	cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=ON -DKX_GDAL=ON
	cmake --build $(ASAN)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j2

# Short libFuzzer runs (clang): each target FUZZ_SECONDS (default 30) on its seeds.
fuzz-smoke:
	.ci/ensure-packages build fuzz
	fuzz/run

# The end-to-end tests under valgrind (about 2 minutes).
valgrind:
	.ci/ensure-packages build test valgrind
	tests/hardening/valgrind-e2e build-valgrind

# Debian packages of the programs and of the GDAL driver into $(BUILD)/packages,
# from the release tree, checked by lintian (see docs/building.md).
package:
	.ci/ensure-packages build package
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKX_GDAL=ON
	cmake --build $(BUILD) --target kxatokxb kxbdump ogr_KXB
	packaging/make-debs $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) build-bench build-fuzz build-valgrind

# Throughput of kxatokxb against a bare reference loop, on synthetic and real maps.
bench:
	.ci/ensure-packages build bench
	bench/run
