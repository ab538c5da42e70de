#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the normal build (build/) and
# once with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# where any sanitizer report fails the run. Warnings are errors in both.
# Fuzzing needs clang and its runtime, the thread sanitizer its library; the
# release checks need the manual page tools and the Debian package builder;
# the benchmarks' slow file system needs libfuse3 (it is left out, and its
# table says why, where the headers are missing).
TEST_PACKAGES="clang libclang-rt-dev libtsan2 groff-base mandoc man-db dpkg-dev fuse3 libfuse3-dev"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
jobs="$(nproc)"
status=0

echo "== normal build"
build "$ROOT/build" -DBRINDEL_WERROR=ON
ctest --test-dir "$ROOT/build" --output-on-failure -j "$jobs" || status=1
bash "$ROOT/scripts/release_checks.sh" "$ROOT/build" || status=1

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
# The sanitizers' options and the check for their reports are set on the
# tests themselves, so a plain ctest in build-asan/ does the same.
build "$ROOT/build-asan" -DBRINDEL_WERROR=ON -DBRINDEL_SANITIZE=ON -DBRINDEL_BENCH=OFF
ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$jobs" || status=1

echo "== fuzzing (libFuzzer, clang)"
bash "$ROOT/scripts/fuzz.sh" || status=1

bash "$ROOT/scripts/tsan.sh" || status=1
exit $status
