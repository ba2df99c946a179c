# SPDX-License-Identifier: MIT
# The two commands of the README. Each installs what is missing first.
JOBS ?= $(shell nproc)
# Only the build's own progress lines, not make's directory changes.
MAKEFLAGS += --no-print-directory

.PHONY: run test render sweep package windows-dist fuzz clean

# The programs a user runs (the studio, the simulator, the profile tools),
# no tests, no benchmarks; then the studio, which starts with the built-in
# profile and opens a recording of one's own engine. Without a display there
# is nothing to show it on, which is said before anything is built.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot open." >&2; \
	  echo "To hear the engine without a window, 'make render' writes it to build/release/halvik_9273_profile_576rpm.wav." >&2; \
	  exit 1; \
	fi
	@tools/install-deps.sh run
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target user_programs
	@tools/run-product.sh build/release

test:
	tools/install-deps.sh test
	tools/test-all.sh

render:
	tools/install-deps.sh run
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target engine_sound_render
	cd build/release && ./render/engine_sound_render

sweep:
	tools/install-deps.sh run
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target sweep_wav

# The Debian package, build/release/halvik-engine-sound_<version>_<arch>.deb.
package:
	tools/install-deps.sh package
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target package

# build/windows-dist/engine_sound-<version>-win64.zip; the first time also
# cross-builds GTK 3 for Windows (tools/windows-gtk.sh, cached outside the clone).
windows-dist:
	tools/install-deps.sh windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target windows_dist

# A long run of the recording reader's fuzzing target (FUZZ_SECONDS, default
# 1800): clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
fuzz:
	tools/install-deps.sh fuzz
	JOBS=$(JOBS) tools/fuzz.sh

clean:
	rm -rf build
