# Thin wrapper over CMake: `make demo` and `make test` work from a fresh clone.
BUILD ?= build
# the package's own build: the programs alone, as a release
PACKAGE_BUILD ?= build-package
JOBS ?= 2
# more cache settings for the configuration, as CI's -DQUILLSORT_WERROR=ON
CMAKE_FLAGS ?=

.PHONY: all setup configure build test demo package clean

all: build

setup:
	@./scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLSORT_TESTS=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# the demo and the README's next steps (the report tool, the whole-run workflow) need the
# programs, not the tests: a new build folder is configured without them, so neither GoogleTest
# nor zlib is installed; one that `make test` configured keeps its tests
demo:
	@./scripts/setup programs
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DQUILLSORT_TESTS=OFF) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target quillsplit quillsplit-report quillsplit-sheet
	rm -rf demo-out && mkdir demo-out
	./$(BUILD)/quillsplit -i -d -e -c -t 1 -b unmatched.fq -r -1 -s demo-out/report.txt \
	  -o demo-out examples/sampleSheet.txt examples/reads.fq.gz
	./$(BUILD)/report/quillsplit-report --sheet examples/sampleSheet.txt \
	  --html demo-out/report.html demo-out/report.txt
	@echo "Demultiplexed reads, the report and its page (report.html) are in demo-out/:" && \
	  ls -l demo-out

# the Debian package of the programs, their man pages, the workflow and the examples
package:
	@./scripts/setup programs packaging
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUILLSORT_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls -l $(PACKAGE_BUILD)/*.deb

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) build-sanitize build-tsan demo-out
