#!/usr/bin/env bash
# Developer entry point: installs what is missing, builds, then runs the demo or the tests.
#   ./dev.sh demo       install everything, run the Quick start demo
#   ./dev.sh test       install everything, check the C++ layout, run the C++ and Python test suites
#   ./dev.sh install    install everything and the package only
#   ./dev.sh bench ...  install, build the C++ timers, then run benchmarks/run.py with the given arguments
#   ./dev.sh sanitize   build with AddressSanitizer and UndefinedBehaviorSanitizer, run the tests under them
set -euo pipefail
cd "$(dirname "$0")"
PY=${PYTHON:-python3}
JOBS=${JOBS:-2}

install_system_packages() {
    local pkgs=(g++ pkg-config ninja-build libeigen3-dev libfftw3-dev libgtest-dev clang-format)
    local inc
    inc=$("$PY" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
    [ -f "$inc/Python.h" ] || pkgs+=(python3-dev)
    local missing=()
    for p in "${pkgs[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        echo "installing Debian packages: ${missing[*]}"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

install_python_packages() {
    # module name -> PyPI name
    local -A want=([numpy]=numpy [pytest]=pytest [scipy]=scipy [mypy]=mypy [matplotlib]=matplotlib
                   [scikit_build_core]=scikit-build-core [ninja]=ninja [distributed]="dask[distributed]"
                   [threadpoolctl]=threadpoolctl
                   [tqdm]=tqdm)
    want+=([vtk]=vtk)  # reads the VTK files back in the tests
    local missing=()
    for m in "${!want[@]}"; do "$PY" -c "import $m" >/dev/null 2>&1 || missing+=("${want[$m]}"); done
    if ! command -v cmake >/dev/null 2>&1 || ! "$PY" - <<'PYEOF'
import re, subprocess, sys
v = re.search(r"(\d+)\.(\d+)", subprocess.run(["cmake", "--version"], capture_output=True, text=True).stdout)
sys.exit(0 if v and (int(v[1]), int(v[2])) >= (3, 25) else 1)
PYEOF
    then missing+=(cmake); fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing Python packages: ${missing[*]}"
        "$PY" -m pip install -q "${missing[@]}"
    fi
}

install_package() {
    install_system_packages
    install_python_packages
    "$PY" -m pip install -q --no-build-isolation .
}

# Every C++ source as .clang-format lays it out, by Debian's clang-format
# (the layout differs between its major versions; the tree follows Debian's).
check_format() {
    local files
    mapfile -t files < <(git ls-files '*.cpp' '*.hpp' 2>/dev/null || find src tests benchmarks -name '*.[ch]pp')
    /usr/bin/clang-format --dry-run --Werror "${files[@]}"
}

run_tests() {
    install_package
    check_format
    # The developer preset: warnings as errors, the checked standard library,
    # the C++ tests and the toolkit's thread probe (run by ctest).
    cmake --preset dev -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
    cmake --build --preset dev -j "$JOBS"
    ctest --preset dev -j "$JOBS"
    # Run from the tests folder so that the installed module, not the source tree, is imported.
    (cd tests/python && "$PY" -m pytest -q .)
}

# The C++ tests and the Python tests (the degenerate-grid table included)
# against a sanitized build tree. Python itself is not instrumented, so the
# sanitizer runtimes are preloaded; leak checks are off because the
# interpreter keeps allocations until exit by design. The stub check and
# the cluster sweep test tools, not memory, and would only run slowly here.
run_sanitized() {
    install_system_packages
    install_python_packages
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$JOBS"
    # GCC 12's libstdc++ frees the temporary buffers of std::stable_sort
    # through its own sized operator delete, which the sanitizer does not
    # intercept and reports as a mismatch with operator new: a false report.
    export ASAN_OPTIONS=alloc_dealloc_mismatch=0
    ctest --preset asan -j "$JOBS"
    local preload
    preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    (cd tests/python && LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0 \
        UBSAN_OPTIONS=print_stacktrace=1 KESTRIN_SANITIZED=1 \
        PYTHONPATH="$PWD/../../build/asan/src/python" "$PY" -m pytest -q . \
        --ignore=test_stubs.py --ignore=test_sweep.py)
}

# The C++ timing programs some benchmark cases read (benchmarks/cpp), in a
# Release tree of their own next to the installed module.
build_timers() {
    cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DKESTRIN_BUILD_BENCHMARKS=ON \
        -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
    cmake --build build/rel -j "$JOBS" --target poisson_timing confined_timing mesh_stages floor2d floor3d
}

case "${1:-}" in
    demo) install_package; "$PY" examples/quickstart.py ;;
    test) run_tests ;;
    install) install_package ;;
    bench) install_package; build_timers; shift; "$PY" benchmarks/run.py "$@" ;;
    sanitize) run_sanitized ;;
    *) echo "usage: ./dev.sh demo|test|install|bench|sanitize [args]" >&2; exit 2 ;;
esac
