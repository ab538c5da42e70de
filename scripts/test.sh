#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the normal build (build/) and
# once with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# where any sanitizer report fails the run. Warnings are errors in both.
# Then the release checks, fuzzing and the thread sanitizer build. Fuzzing
# needs clang and its runtime, the thread sanitizer its library; the release
# checks need the manual page tools, the Debian package builder, lintian and
# hardening-check (devscripts);
# the benchmarks' slow file system needs libfuse3 (left out, and its table
# says why, where the headers are missing); the network benchmark
# (bench/sshfs_bench) needs sshd, sshfs and rsync.
# The last line gives each stage's result; the exit status is 1 when any
# stage failed.
TEST_PACKAGES="libvterm-dev libgtest-dev clang libclang-rt-dev libtsan2 groff-base mandoc man-db dpkg-dev lintian devscripts binutils fuse3 libfuse3-dev openssh-server sshfs rsync"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
jobs="${BRINDEL_JOBS:-$(nproc)}"  # BRINDEL_JOBS: fewer on a shared machine
status=0
results=()

# stage NAME COMMAND...: runs one stage and notes its result.
stage() {
    local name="$1"
    shift
    if "$@"; then
        results+=("$name ok")
    else
        results+=("$name FAILED")
        status=1
    fi
}

normal() {
    echo "== normal build"
    # The tests and benchmarks on, also in a build/ that run.sh configured.
    build "$ROOT/build" -DBRINDEL_WERROR=ON -DBUILD_TESTING=ON -DBRINDEL_BENCH=ON &&
        ctest --test-dir "$ROOT/build" --output-on-failure -j "$jobs"
}

sanitizers() {
    echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
    # The sanitizers' options and the check for their reports are set on the
    # tests themselves, so a plain ctest in build-asan/ does the same.
    build "$ROOT/build-asan" -DBRINDEL_WERROR=ON -DBRINDEL_SANITIZE=ON -DBRINDEL_BENCH=OFF -DBUILD_TESTING=ON &&
        ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$jobs"
}

fuzzing() {
    echo "== fuzzing (libFuzzer, clang)"
    bash "$ROOT/scripts/fuzz.sh"
}

stage "normal" normal
stage "release checks" bash "$ROOT/scripts/release_checks.sh" "$ROOT/build"
stage "sanitizers" sanitizers
stage "fuzzing" fuzzing
stage "thread sanitizer" bash "$ROOT/scripts/tsan.sh"

summary="$(printf '%s, ' "${results[@]}")"
echo "== results: ${summary%, }"
exit $status
