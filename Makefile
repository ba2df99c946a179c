# The two commands of the README. Each installs what is missing first.
JOBS ?= $(shell nproc)

.PHONY: run test render sweep clean

run:
	tools/install-deps.sh run
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	tools/run-product.sh build/release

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

clean:
	rm -rf build
