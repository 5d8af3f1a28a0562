# Quick start: `make run` builds and runs the service; `make test` builds and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell getconf _NPROCESSORS_ONLN)
FUZZ_SECONDS ?= 60
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600
# Apple's AddressSanitizer has no leak checker: detect_leaks=1 would abort every test there.
ASAN_LEAKS = $(if $(filter Linux,$(shell uname -s)),detect_leaks=1:,)

.PHONY: deps configure build run test test-plain test-asan test-tsan fuzz bench macos format format-check lint clean

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCOREHELPER_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/corehelper

# Every test, then the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# tests labelled `threads` where they are declared (tests/CMakeLists.txt) under ThreadSanitizer.
test: test-plain test-asan test-tsan

test-plain: build
	$(CTEST) --test-dir $(BUILD)

test-asan: deps
	cmake -S . -B build-asan -DCOREHELPER_WERROR=ON -DCOREHELPER_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=$(ASAN_LEAKS)abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		$(CTEST) --test-dir build-asan

test-tsan: deps
	cmake -S . -B build-tsan -DCOREHELPER_WERROR=ON -DCOREHELPER_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		$(CTEST) --test-dir build-tsan -L threads

# Each libFuzzer target for FUZZ_SECONDS, from the seed corpus in fuzz/corpus.
fuzz:
	@scripts/deps.sh clang-14 libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCOREHELPER_FUZZ=ON \
		-DCOREHELPER_TESTS=OFF -DCOREHELPER_WERROR=ON
	cmake --build build-fuzz -j $(JOBS)
	@for target in start_body media_type http1 http2; do \
		mkdir -p build-fuzz/corpus/$$target build-fuzz/artifacts; \
		echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
		if ! build-fuzz/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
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

# The hosted CI's workflow checked against the workflow schema by npm's @action-validator/cli,
# pinned, installed once into build-lint/.
ACTION_VALIDATOR_VERSION = 0.6.0
ACTION_VALIDATOR = build-lint/node_modules/.bin/action-validator
lint:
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
	JOBS=$(JOBS) scripts/macos-build.sh

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-bench build-lint

# --- Installing -------------------------------------------------------------------------------
# `make install [PREFIX=...] [DESTDIR=...]`: the binary in sbin/, the systemd unit, the launchd
# property list and its newsyslog entry in share/corehelper/, the manual page corehelper(8).
# `make install-service`: install, then run it as a system service (systemd, or launchd on macOS);
# `make uninstall-service` stops it and removes what install-service put there.
# `make package`: a Debian package (in $(PACKAGE_BUILD)) whose unit goes where systemd reads it.
# `make test-package` (root): the package installed, upgraded, removed and purged in a minimal
# Debian 12 booted under systemd; the root is debootstrapped once into $(PACKAGE_TEST).
PREFIX ?= /usr/local
DESTDIR ?=
PACKAGE_BUILD ?= $(BUILD)/package
PACKAGE_TEST ?= $(BUILD)/package-test
SYSTEMD_UNIT = /etc/systemd/system/corehelper.service
LAUNCHD_PLIST = /Library/LaunchDaemons/corehelper.plist
NEWSYSLOG_CONF = /etc/newsyslog.d/corehelper.conf

.PHONY: install install-service uninstall-service package test-package

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The files go to share/corehelper/ whatever the build's COREHELPER_INSTALL_SYSTEM_UNITS, and the
# unit to the administrator's directory, which systemd reads for any prefix.
# On macOS launchd runs the binary as root, so the install is refused where anyone else could
# replace it (Homebrew's /usr/local/sbin on Intel Macs): sbin/ before, the binary after. A loaded
# service is booted out first (bootstrap fails with 5 otherwise; bootout may answer 36 while it
# is still ending, hence the wait), and the old binary removed: macOS keeps a code signature per
# inode, and a new binary written over the old one would be killed at exec.
install-service: build
	@if [ "$$(uname -s)" = Darwin ]; then \
		set -x; \
		scripts/check-root-owned.sh "$(PREFIX)/sbin" || exit 1; \
		if launchctl print system/corehelper >/dev/null 2>&1; then \
			launchctl bootout system/corehelper; \
			for i in $$(seq 100); do \
				launchctl print system/corehelper >/dev/null 2>&1 || break; sleep 0.2; \
			done; \
		fi; \
		rm -f "$(PREFIX)/sbin/corehelper"; \
	fi
	DESTDIR= cmake -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DCOREHELPER_INSTALL_SYSTEM_UNITS=OFF \
		-P $(BUILD)/cmake_install.cmake
	@if [ -d /run/systemd/system ]; then \
		set -x; \
		install -m 644 "$(PREFIX)/share/corehelper/corehelper.service" $(SYSTEMD_UNIT) && \
		systemctl daemon-reload && systemctl enable --now corehelper.service; \
	elif [ "$$(uname -s)" = Darwin ]; then \
		set -x; \
		scripts/check-root-owned.sh "$(PREFIX)/sbin/corehelper" && mkdir -p /etc/newsyslog.d && \
		install -m 644 -o root -g wheel "$(PREFIX)/share/corehelper/corehelper.newsyslog.conf" \
			$(NEWSYSLOG_CONF) && \
		install -m 644 -o root -g wheel "$(PREFIX)/share/corehelper/corehelper.plist" \
			$(LAUNCHD_PLIST) && launchctl bootstrap system $(LAUNCHD_PLIST); \
	else \
		echo "install-service: no systemd or launchd runs here; the files are installed" >&2; \
		exit 1; \
	fi

uninstall-service:
	@if [ -d /run/systemd/system ]; then \
		set -x; \
		systemctl disable --now corehelper.service || true; \
		rm -f $(SYSTEMD_UNIT) && systemctl daemon-reload; \
	elif [ "$$(uname -s)" = Darwin ]; then \
		set -x; \
		launchctl bootout system/corehelper || true; \
		rm -f $(LAUNCHD_PLIST) $(NEWSYSLOG_CONF); \
	fi
	rm -f "$(PREFIX)/sbin/corehelper" "$(PREFIX)/share/man/man8/corehelper.8" \
		"$(PREFIX)/share/corehelper/corehelper.service" "$(PREFIX)/share/corehelper/corehelper.plist" \
		"$(PREFIX)/share/corehelper/corehelper.newsyslog.conf"
	rmdir "$(PREFIX)/share/corehelper" 2>/dev/null || true

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCOREHELPER_WERROR=ON -DCOREHELPER_TESTS=OFF \
		-DCOREHELPER_INSTALL_SYSTEM_UNITS=ON $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

test-package: package
	scripts/test-package.sh $(PACKAGE_BUILD) $(PACKAGE_TEST)
