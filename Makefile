# Every target runs inside the build environment (scripts/devenv).
DEVENV := scripts/devenv run
BUILD := build
JOBS ?= $(shell nproc)
PY := PYTHONPATH=$(CURDIR)/$(BUILD)/python python3

.PHONY: build test test-engine test-python test-wheel test-sanitize demo bench clean

build:
	$(DEVENV) sh -c 'cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build $(BUILD) -j $(JOBS)'

test: build
	$(DEVENV) sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)'
	$(DEVENV) sh -c '$(PY) -m pytest -q python/tests'
	$(DEVENV) scripts/check-wheel

# The engine tests under AddressSanitizer and UndefinedBehaviorSanitizer (all of them), then under
# ThreadSanitizer (those that run work on the worker pool or share the evaluation cache; oneTBB's
# own bookkeeping is suppressed, see .ci/tsan.supp). Only the test binary is built with
# sanitizers, each in a build directory of its own.
SAN_CONFIGURE := cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
SAN_BUILD := --target kvd_engine_tests -j $(JOBS)
TSAN_FILTER := WorkerPool.*:EvaluationCache.*:CostGradient.*:VqeCost.*:QaoaCost.*:VQERun.*:Optimizer.AdamWithTheParameterShiftGradient
test-sanitize:
	$(DEVENV) sh -c '$(SAN_CONFIGURE) -B build-asan -DKVD_SANITIZE=address,undefined >/dev/null && cmake --build build-asan $(SAN_BUILD)'
	$(DEVENV) sh -c 'ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./build-asan/kvd_engine_tests --gtest_brief=1'
	$(DEVENV) sh -c '$(SAN_CONFIGURE) -B build-tsan -DKVD_SANITIZE=thread >/dev/null && cmake --build build-tsan $(SAN_BUILD)'
	$(DEVENV) sh -c 'TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=.ci/tsan.supp ./build-tsan/kvd_engine_tests --gtest_brief=1 --gtest_filter="$(TSAN_FILTER)"'

demo: build
	$(DEVENV) sh -c '$(PY) examples/demo.py'

bench: build
	$(DEVENV) sh -c '$(PY) benchmarks/run_all.py $(BUILD)'

clean:
	rm -rf $(BUILD) build-asan build-tsan
