#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the normal build (build/),
# again there as an ordinary user when run as root, and once with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), where any
# sanitizer report fails the run. Warnings are errors in both.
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

# The suite again as an ordinary user, where permission bits stop what they
# stop for a user and nothing of root's is at hand: uid and gid 65534, no
# groups, its own home, the system's temporary directory. Run when this is
# root (else the normal stage was that already).
ordinary_user() {
    echo "== the tests again as an ordinary user (uid 65534)"
    if [ "$(id -u)" != 0 ]; then
        echo "skipped: the normal stage ran as an ordinary user already"
        return 0
    fi
    local as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if ! command -v setpriv >/dev/null; then
        echo "skipped: no setpriv"
        return 0
    fi
    if ! "${as[@]}" test -x "$ROOT/build/tests/unit/unit_tests"; then
        echo "skipped: uid 65534 cannot reach $ROOT/build"
        return 0
    fi
    local home rc
    home="$(mktemp -d /tmp/brindel-home.XXXXXX)" && chown 65534:65534 "$home" || return 1
    mkdir -p "$ROOT/build/Testing/Temporary" && chmod -R a+rwX "$ROOT/build/Testing" || return 1
    "${as[@]}" env HOME="$home" TMPDIR=/tmp ctest --test-dir "$ROOT/build" --output-on-failure -j "$jobs"
    rc=$?
    rm -rf "$home"
    return $rc
}

fuzzing() {
    echo "== fuzzing (libFuzzer, clang)"
    bash "$ROOT/scripts/fuzz.sh"
}

stage "normal" normal
stage "ordinary user" ordinary_user
stage "release checks" bash "$ROOT/scripts/release_checks.sh" "$ROOT/build"
stage "sanitizers" sanitizers
stage "fuzzing" fuzzing
stage "thread sanitizer" bash "$ROOT/scripts/tsan.sh"

summary="$(printf '%s, ' "${results[@]}")"
echo "== results: ${summary%, }"
exit $status
