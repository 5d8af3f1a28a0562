# Quick start: `make run` builds and runs the service; `make test` builds and runs every test.
# Each build is a preset of CMakePresets.json (plain, asan, tsan, fuzz, release); the targets here
# install what is missing and call them. CMAKE_FLAGS go to the configure step.
CMAKE_FLAGS ?=
JOBS ?= $(shell getconf _NPROCESSORS_ONLN)
FUZZ_SECONDS ?= 60
# The plain build's directory, which the install and package targets read.
BUILD = build
# Each of `make test`'s builds is one workflow preset: configure, build, test. A workflow takes no
# arguments, so JOBS reaches the build and CTest through their environment, and CMAKE_FLAGS, when
# given, go to a configure of that preset first, whose cache the workflow's configure keeps (a
# setting the preset makes itself, such as COREHELPER_WERROR, is the preset's again).
WORKFLOW = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset
configure_first = $(if $(strip $(CMAKE_FLAGS)),cmake --preset $(1) $(CMAKE_FLAGS) && )
# CI=1 (as .ci/run) takes each build's -ci preset, the same build with warnings as errors: a new
# compiler's warning stops CI, never a newcomer's `make run`.
CI ?=
preset = $(if $(CI),$(if $(filter plain,$(1)),ci,$(1)-ci),$(1))
# Apple's AddressSanitizer has no leak checker: its preset leaves detect_leaks out.
ASAN_WORKFLOW = $(if $(filter Darwin,$(shell uname -s)),asan-macos,$(call preset,asan))

.PHONY: deps configure build run test test-plain test-asan test-tsan fuzz bench macos format format-check lint clean

deps:
	@scripts/deps.sh

configure: deps
	cmake --preset plain $(CMAKE_FLAGS)

build: configure
	cmake --build --preset plain -j $(JOBS)

# The service alone: a newcomer need not wait for the tests to compile.
run: configure
	cmake --build --preset service -j $(JOBS) && ./$(BUILD)/corehelper

# Three builds, a workflow preset each: every test (plain), then the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the tests labelled `threads` where they
# are declared (tests/CMakeLists.txt) under ThreadSanitizer.
test: test-plain test-asan test-tsan

test-plain: deps
	$(call configure_first,$(call preset,plain))$(WORKFLOW) $(call preset,plain)

test-asan: deps
	$(call configure_first,$(call preset,asan))$(WORKFLOW) $(ASAN_WORKFLOW)

test-tsan: deps
	$(call configure_first,$(call preset,tsan))$(WORKFLOW) $(call preset,tsan)

# Each libFuzzer target for FUZZ_SECONDS, from the seed corpus in fuzz/corpus. Inputs reach
# 256 KiB, far past every bound on a head, a trailer or a field (16 KiB) and Beast's own (64 KiB),
# which the seeds already cross.
fuzz:
	@scripts/deps.sh clang libclang-rt-dev
	cmake --preset $(call preset,fuzz) && cmake --build --preset $(call preset,fuzz) -j $(JOBS)
	@for target in start_body media_type http1 http2; do \
		mkdir -p build-fuzz/corpus/$$target build-fuzz/artifacts; \
		echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
		if ! build-fuzz/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=262144 \
			-rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
			build-fuzz/corpus/$$target fuzz/corpus/$$target > build-fuzz/$$target.log 2>&1; then \
			tail -n 60 build-fuzz/$$target.log; echo "fuzz target $$target failed"; exit 1; \
		fi; \
		grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' build-fuzz/$$target.log; \
	done

bench:
	bench/run.sh

# Every C++ source as the repository's .clang-format lays it out; CI fails on any difference.
format:
	@scripts/deps.sh clang-format-14
	clang-format-14 -i $$(git ls-files '*.cpp' '*.hpp')

format-check:
	@scripts/deps.sh clang-format-14
	clang-format-14 --dry-run -Werror $$(git ls-files '*.cpp' '*.hpp')

# The docs the code must match: every include between folders drawn in docs/layout.md's table,
# every platform's file listed in docs/platforms.md.
# The hosted CI's workflow: its runner labels against .github/runner-labels (each one listed, none
# past its retirement date), then the workflow schema by npm's @action-validator/cli, pinned,
# installed once into build-lint/ (the schema passes any label, a made-up one too).
ACTION_VALIDATOR_VERSION = 0.6.0
ACTION_VALIDATOR = build-lint/node_modules/.bin/action-validator
lint:
	python3 scripts/check-includes.py docs/layout.md .
	python3 scripts/check-platform-files.py docs/platforms.md .
	python3 scripts/check-runner-labels.py .github/runner-labels .github/workflows/ci.yml
	@command -v npm >/dev/null || scripts/deps.sh npm
	@if [ "$$(cat build-lint/version 2>/dev/null)" != $(ACTION_VALIDATOR_VERSION) ]; then \
		rm -rf build-lint && mkdir -p build-lint && \
		npm install --silent --no-audit --no-fund --prefix build-lint \
			@action-validator/cli@$(ACTION_VALIDATOR_VERSION) \
			@action-validator/core@$(ACTION_VALIDATOR_VERSION) && \
		echo $(ACTION_VALIDATOR_VERSION) > build-lint/version; \
	fi
	$(ACTION_VALIDATOR) .github/workflows/ci.yml

# From Linux: the universal macOS binary build-macos/corehelper (x86_64 + arm64, macOS 11) built
# with zig, and every test, benchmark and fuzz source compiled for both architectures.
macos:
	JOBS=$(JOBS) WERROR=$(if $(CI),ON,OFF) scripts/macos-build.sh

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-release build-bench build-lint

# --- Installing -------------------------------------------------------------------------------
# `make install [PREFIX=...] [DESTDIR=...]`: the binary in sbin/, the systemd unit, the launchd
# property list and its newsyslog entry in share/corehelper/, the manual page corehelper(8).
# `make install-service`: install, then run it as a system service (systemd, or launchd on macOS);
# `make uninstall-service` stops it and removes what install-service put there: the service
# manager's files and what $(BUILD)/install_manifest.txt lists.
# `make package`: the Debian package, built by dpkg-buildpackage from debian/ on a copy of the
# tree in $(PACKAGE_BUILD)/source; the .deb, .changes and .buildinfo land in $(PACKAGE_BUILD).
# `make test-package` (root): the package installed, upgraded, removed and purged in a minimal
# Debian 12 booted under systemd; the root is debootstrapped once into $(PACKAGE_TEST).
# `make check-package` (root): lint-package (the package's contents, lintian), piuparts-package
# (piuparts in a clean Debian 12 chroot, its base kept in $(PACKAGE_CHECK)) and
# reproducible-package (a second build, compared byte for byte).
PREFIX ?= /usr/local
DESTDIR ?=
PACKAGE_BUILD ?= $(BUILD)/package
PACKAGE_TEST ?= $(BUILD)/package-test
PACKAGE_CHECK ?= $(BUILD)/package-check

.PHONY: install install-service uninstall-service package test-package check-package lint-package \
	piuparts-package reproducible-package

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Both in scripts/: install-service.sh and uninstall-service.sh say what they do and why.
install-service: build
	scripts/install-service.sh "$(PREFIX)" $(BUILD)

uninstall-service:
	scripts/uninstall-service.sh "$(PREFIX)" $(BUILD)

# CMAKE_FLAGS reach debian/rules' CMake configure through COREHELPER_CMAKE_FLAGS.
package: deps
	@scripts/deps.sh debhelper
	COREHELPER_CMAKE_FLAGS="$(CMAKE_FLAGS)" JOBS=$(JOBS) scripts/build-package.sh $(PACKAGE_BUILD)

test-package: package
	scripts/test-package.sh $(PACKAGE_BUILD) $(PACKAGE_TEST)

check-package: lint-package piuparts-package reproducible-package

lint-package: package
	python3 tests/install/check_install.py deb $(PACKAGE_BUILD) ON
	scripts/check-package.sh lintian $(PACKAGE_BUILD) $(PACKAGE_CHECK)

piuparts-package: package
	scripts/check-package.sh piuparts $(PACKAGE_BUILD) $(PACKAGE_CHECK)

reproducible-package: package
	JOBS=$(JOBS) COREHELPER_CMAKE_FLAGS="$(CMAKE_FLAGS)" \
		scripts/check-package.sh reproducible $(PACKAGE_BUILD) $(PACKAGE_CHECK)
