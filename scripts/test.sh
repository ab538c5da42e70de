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
# Some tests run the program as an unprivileged user, who must be able to read
# the suppressions and write its reports: both live in a directory under /tmp.
san="$(mktemp -d /tmp/brindel-sanitizer.XXXXXX)"
trap 'rm -rf "$san"' EXIT
chmod 755 "$san"
cp "$ROOT/tests/lsan.supp" "$san/lsan.supp"
logs="$san/logs"
mkdir "$logs"
chmod 1777 "$logs"
export ASAN_OPTIONS="exitcode=99:detect_leaks=1:log_path=$logs/asan"
export LSAN_OPTIONS="suppressions=$san/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$jobs" || status=1
if [ -n "$(ls -A "$logs")" ]; then
    echo "Sanitizer reports:"
    cat "$logs"/*
    status=1
fi

bash "$ROOT/scripts/tsan.sh" || status=1
exit $status
