# Every target runs inside the build environment (scripts/devenv).
DEVENV := scripts/devenv run
BUILD := build
JOBS ?= $(shell nproc)
PY := PYTHONPATH=$(CURDIR)/$(BUILD)/python python3

.PHONY: build test test-engine test-python test-wheel demo bench clean

build:
	$(DEVENV) sh -c 'cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build $(BUILD) -j $(JOBS)'

test: build
	$(DEVENV) sh -c 'ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)'
	$(DEVENV) sh -c '$(PY) -m pytest -q python/tests'
	$(DEVENV) scripts/check-wheel

demo: build
	$(DEVENV) sh -c '$(PY) examples/demo.py'

bench: build
	$(DEVENV) sh -c '$(PY) benchmarks/run_all.py $(BUILD)'

clean:
	rm -rf $(BUILD)
