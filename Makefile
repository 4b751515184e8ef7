# Wraps CMake: `make` builds the programs in Release, `make test` installs what the tests
# need (when it can; INSTALL_NEEDS=no skips that), builds the tests under AddressSanitizer
# and UndefinedBehaviorSanitizer and runs them, `make demo` runs the
# program on a freshly made sample host, `make install` and `make package` install or
# package the Release build, `make picture` renders the README's picture of the status box,
# `make fuzz` runs the fuzzers, `make bench` times whole runs on a big generated host beside
# grep and find (sizes from the environment: see bench/run.sh).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
TEST_BUILD ?= build/test
FUZZ_BUILD ?= build/fuzzers
FUZZ_SECONDS ?= 60
# yes: `make` first installs what the build needs, `make test` what the tests need
# (tools/install-test-needs.sh), when they are missing.
INSTALL_NEEDS ?= yes
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all test demo install package picture fuzz bench format format-check clean

all:
	@if [ "$(INSTALL_NEEDS)" = yes ]; then sh tools/install-test-needs.sh --build; fi
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMORVELIX_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test:
	@if [ "$(INSTALL_NEEDS)" = yes ]; then sh tools/install-test-needs.sh; fi
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMORVELIX_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzzer of fuzz/ for FUZZ_SECONDS each, built with clang under ASan and UBSan.
fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELIX_FUZZ=ON -DMORVELIX_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	sh fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: all
	sh demo/run-demo.sh $(BUILD)

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: all
	cd $(BUILD) && cpack -G DEB

picture: all
	/usr/bin/python3 tools/render-screen.py $(BUILD) docs/status-box.png

bench: all
	bash bench/run.sh $(BUILD)

# Formats every C and C++ source with .clang-format; format-check only names the ones that
# differ (CI runs it).
format:
	git ls-files '*.c' '*.cc' '*.h' | xargs clang-format -i --style=file

format-check:
	sh tools/check-format.sh

clean:
	rm -rf $(BUILD)
