#!/usr/bin/env bash
# The clang build with AddressSanitizer and UndefinedBehaviorSanitizer (folder build-asan, or
# $QEL_ASAN_DIR): the programs, the tests and the fuzzing harnesses in one build.
#   scripts/sanitize.sh configure - configure only
#   scripts/sanitize.sh build   - configure and build only
#   scripts/sanitize.sh test    - build, then the whole test suite under both sanitizers (default)
# Any report of either sanitizer fails the run (UBSan does not recover, ASan reports end a process
# with an error status, leaks included).
set -euo pipefail
cd "$(dirname "$0")/.."
job=${1:-test}
dir=${QEL_ASAN_DIR:-build-asan}
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Coverage for libFuzzer in every library the harnesses link (no main of its own).
flags="$san -fsanitize=fuzzer-no-link"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" -DCMAKE_MODULE_LINKER_FLAGS="$san" >/dev/null
[ "$job" = configure ] && exit 0
cmake --build "$dir" -j2
[ "$job" = build ] && exit 0
# intercept_tls_get_addr=0: clang 14's leak checker crashes reading the thread-local storage of
# modules loaded at run time (the Qt plug-in) with Debian 12's C library; without following it the
# check runs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:intercept_tls_get_addr=0}
# Leaks of system libraries (not of our code) are listed in lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" -j2 --output-on-failure
