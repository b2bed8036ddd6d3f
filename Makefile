# Every target runs inside the build environment (scripts/devenv).
DEVENV := scripts/devenv run
BUILD := build
JOBS ?= $(shell nproc)
PY := PYTHONPATH=$(CURDIR)/$(BUILD)/python python3

.PHONY: build test test-engine test-python test-wheel test-sanitize demo bench clean

# Configures with the given arguments, quietly: the configure output is shown when it fails.
CONFIGURE = out=$$(cmake -S . -G Ninja $(1)) || { printf "%s\n" "$$out"; exit 1; }

build:
	$(DEVENV) sh -c '$(call CONFIGURE,-B $(BUILD) -DCMAKE_BUILD_TYPE=Release) && cmake --build $(BUILD) -j $(JOBS)'

test: build
	$(DEVENV) sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)'
	$(DEVENV) sh -c '$(PY) -m pytest -q python/tests'
	$(DEVENV) scripts/check-wheel

# The engine tests under AddressSanitizer and UndefinedBehaviorSanitizer (all of them), then under
# ThreadSanitizer (the tests labelled "threads" in CMakeLists.txt). Only the test binary is built
# with sanitizers, each in a build directory of its own.
SAN_CONFIGURE = $(call CONFIGURE,-B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVD_SANITIZE=$(2))
SAN_BUILD := --target kvd_engine_tests -j $(JOBS)
ASAN := address,undefined
test-sanitize:
	$(DEVENV) sh -c '$(call SAN_CONFIGURE,build-asan,$(ASAN)) && cmake --build build-asan $(SAN_BUILD)'
	$(DEVENV) sh -c 'ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./build-asan/kvd_engine_tests --gtest_brief=1'
	$(DEVENV) sh -c '$(call SAN_CONFIGURE,build-tsan,thread) && cmake --build build-tsan $(SAN_BUILD)'
	$(DEVENV) sh -c 'ctest --test-dir build-tsan -L threads --no-tests=error --output-on-failure'

demo: build
	$(DEVENV) sh -c '$(PY) examples/demo.py'

bench: build
	$(DEVENV) sh -c '$(PY) benchmarks/run_all.py $(BUILD)'

clean:
	rm -rf $(BUILD) build-asan build-tsan
