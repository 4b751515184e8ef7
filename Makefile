# Wraps CMake: `make` builds the program in Release, `make test` builds the tests under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them, `make demo` runs the
# program on a freshly made sample host, `make bench` times whole runs on a big generated
# host beside grep and find (sizes from the environment: see bench/run.sh).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
TEST_BUILD ?= build/test

.PHONY: all test demo bench clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMORVELIX_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMORVELIX_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	sh demo/run-demo.sh $(BUILD)

bench: all
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
