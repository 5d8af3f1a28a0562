# Quick start: `make run` builds and runs the service; `make test` builds and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCOREHELPER_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/corehelper

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench:
	bench/run.sh

clean:
	rm -rf $(BUILD)
