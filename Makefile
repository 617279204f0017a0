# The project's commands; each installs what it needs first (scripts/setup.sh).
VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build/python
JOBS   ?= 2
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(JOBS)

.PHONY: all setup setup-test setup-wheel install build demo test test-cpp test-python test-sanitize docs clean

all: build

# What building and rendering need; `setup-test` adds the test stack (GoogleTest, Chromium, pytest).
setup:
	@bash scripts/setup.sh

setup-test:
	@bash scripts/setup.sh test

setup-wheel:
	@bash scripts/setup.sh wheel

# The module, the mesh reader and the zendral command, installed into .venv as a user's
# `pip install .` builds them: no C++ tests.
install: setup
	$(PY) -m pip install --no-build-isolation -q .

# The same with the C++ tests, which stay in build/python for ctest.
build: setup-test
	$(PY) -m pip install --no-build-isolation -q -C cmake.define.ZENDRAL_BUILD_TESTS=ON .

# The main job: render the phantom CT (written on first use) to build/demo/Save/RenderedImages/demo.png.
demo: install
	@mkdir -p build/demo
	cd build/demo && ../../$(VENV)/bin/zendral render --png demo --overwrite
	@echo "The rendered image: build/demo/Save/RenderedImages/demo.png"

test: build test-cpp test-python

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-python:
	$(PY) -m pytest -q tests/python

# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup-test
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZENDRAL_SANITIZE=ON -DZENDRAL_BUILD_PYTHON=OFF -DZENDRAL_BUILD_BENCH=OFF -DZENDRAL_CUDA=OFF
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build build/sanitize -j $(JOBS)
	ctest --test-dir build/sanitize --output-on-failure -j $(JOBS)

# The documentation site (mkdocs.yml, docs/) into build/docs; its tools come from requirements-docs.txt.
docs: setup
	$(PY) -m pip install -q -r requirements-docs.txt
	NO_MKDOCS_2_WARNING=1 $(PY) -m mkdocs build --strict --clean

clean:
	rm -rf build

# The peers (installed by the bench only) and build/bench: a Release tree holding zendral_bench.
.PHONY: bench-build
bench-build: setup
	@bash bench/setup.sh
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DZENDRAL_BUILD_PYTHON=OFF -DZENDRAL_BUILD_TESTS=OFF -DZENDRAL_BUILD_BENCH=ON -DZENDRAL_CUDA=OFF
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build build/bench --target zendral_bench bvh_bench -j $(JOBS)

# The benchmark against the peer renderers and loaders (bench/README.md): prints the table;
# never part of the tests' verdict. `make bench BENCH_ARGS=--quick` runs the seconds-long version.
.PHONY: bench
bench: bench-build
	$(PY) bench/run.py $(BENCH_ARGS)

# The realistic renderer against Mitsuba 3's volpath on the same medium, lights and camera
# (bench/README.md, "Agreement with Mitsuba 3"): a few minutes; fails when they disagree.
.PHONY: agreement
agreement: bench-build
	$(PY) bench/agreement.py $(AGREEMENT_ARGS)

# Fuzzing (docs/testing.md): build/fuzz is a clang tree with ASan, UBSan and libFuzzer;
# `make fuzz` runs each target FUZZ_SECONDS and fails on any crash, leak, timeout or
# allocation over 1 GiB, printing executions and time per target.
FUZZ_BUILD   := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= dicom dicom_series transfer_function scene_file raw_volume image mesh_reply array_arguments
FUZZ_CXX     ?= clang++-19
.PHONY: setup-fuzz fuzz-build fuzz test-valgrind
setup-fuzz:
	@bash scripts/setup.sh fuzz

fuzz-build: setup-fuzz
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DZENDRAL_FUZZ=ON -DZENDRAL_BUILD_PYTHON=OFF -DZENDRAL_BUILD_TESTS=OFF \
	  -DZENDRAL_BUILD_BENCH=OFF -DZENDRAL_CUDA=OFF
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)
	bash tests/fuzz/run_volume_files.sh $(FUZZ_SECONDS) $(FUZZ_BUILD) volume_files
	bash tests/fuzz/run_volume_files.sh $(FUZZ_SECONDS) $(FUZZ_BUILD) dicom_files

# The saved fuzz inputs (tests/data/regressions) under valgrind, in the uninstrumented
# build of `make build`: GDCM is not built with ASan, so only valgrind sees its overflows.
test-valgrind: setup-fuzz
	@test -x $(BUILD)/tests/fuzz/test_FuzzRegressions || $(MAKE) build
	valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
	  --suppressions=tests/fuzz/valgrind.supp \
	  $(BUILD)/tests/fuzz/test_FuzzRegressions

# A wheel a user installs without a compiler: built in build/wheel with -O2 for generic
# x86-64, then auditwheel copies the libraries beyond the manylinux policy (GDCM and its
# codecs, Assimp, OpenEXR/Imath and what they pull in) into it, for the extension module
# and the mesh reader alike, under the highest manylinux tag this machine's glibc allows.
# The repaired wheel and the sdist land in build/dist.
WHEEL_BUILD := build/wheel
DIST        := build/dist
WHEEL_FLAGS := -O2 -DNDEBUG
WHEEL_ARCH  := -march=x86-64 -mtune=generic
WHEEL_CUDA_ARCH := -Xcompiler=-march=x86-64,-mtune=generic
.PHONY: wheel sdist wheel-check
wheel: setup-wheel
	rm -rf $(WHEEL_BUILD)/raw $(DIST)/*.whl
	$(PY) -m pip wheel --no-build-isolation --no-deps -q -w $(WHEEL_BUILD)/raw \
	  -C build-dir=$(WHEEL_BUILD)/cmake -C cmake.build-type=Release \
	  -C cmake.define.ZENDRAL_BUILD_TESTS=OFF -C cmake.define.ZENDRAL_BUILD_BENCH=OFF \
	  -C "cmake.define.CMAKE_CXX_FLAGS=$(WHEEL_ARCH)" \
	  -C "cmake.define.CMAKE_CXX_FLAGS_RELEASE=$(WHEEL_FLAGS)" \
	  -C "cmake.define.CMAKE_CUDA_FLAGS=$(WHEEL_CUDA_ARCH)" \
	  -C "cmake.define.CMAKE_CUDA_FLAGS_RELEASE=$(WHEEL_FLAGS)" .
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" auditwheel repair -w $(DIST) $(WHEEL_BUILD)/raw/*.whl
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" auditwheel show $(DIST)/*.whl

# The source distribution: builds with the Debian libraries and a compiler, no test.
sdist: setup-wheel
	rm -f $(DIST)/*.tar.gz
	$(PY) -m build --sdist --no-isolation -o $(DIST) .

# The wheel as a user gets it: a fresh virtual environment outside the source tree holding
# only the wheel and its PyPI dependencies; checks where GDCM, Assimp and OpenEXR load
# from, renders, and prints the wheel's size and its largest members.
wheel-check: wheel
	bash scripts/check_wheel.sh $(DIST)
