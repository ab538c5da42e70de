#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the normal build (build/) and
# once with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# where any sanitizer report fails the run.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
jobs="$(nproc)"
status=0

echo "== normal build"
build "$ROOT/build"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$jobs" || status=1

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
build "$ROOT/build-asan" -DBRINDEL_SANITIZE=ON -DBRINDEL_BENCH=OFF
logs="$ROOT/build-asan/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
chmod 1777 "$logs"  # the program also runs as an unprivileged user in some tests
export ASAN_OPTIONS="exitcode=99:detect_leaks=1:log_path=$logs/asan"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$jobs" || status=1
if [ -n "$(ls -A "$logs")" ]; then
    echo "Sanitizer reports:"
    cat "$logs"/*
    status=1
fi

exit $status
