#!/usr/bin/env bash
# What a user gets besides the build: scripts/release_checks.sh [BUILD_DIR]
#
# - the manual page is lint-clean for groff and mandoc and renders with man;
# - the install rules give bin/brindel and share/man/man1/brindel.1 (and
#   nothing else), under /usr/local by default and under any prefix given;
# - the installed program runs: without a terminal it refuses to start with
#   its size message and exit status 1;
# - cpack makes a Debian package of the same two files under /usr that
#   depends on the ncurses wide and form libraries, and its program runs too.
#
# Expects BUILD_DIR (default build/) to be built already; run by test.sh.
set -uo pipefail
echo "== release checks (manual page, install, package)"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
MAN="$ROOT/docs/brindel.1"
status=0
work="$(mktemp -d "${TMPDIR:-/tmp}/brindel-release.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*"
    status=1
}

pass() {
    echo "ok: $*"
}

# Both linters print nothing for a clean page.
for lint in "groff -man -ww -z" "mandoc -T lint"; do
    out="$($lint "$MAN" 2>&1)"
    if [ $? -eq 0 ] && [ -z "$out" ]; then
        pass "$lint docs/brindel.1"
    else
        fail "$lint docs/brindel.1:"$'\n'"$out"
    fi
done
out="$(MANWIDTH=80 man -P cat -l "$MAN" 2>&1)"
if [ $? -eq 0 ] && grep -q '^BRINDEL(1)' <<<"$out" && grep -q 'EXIT STATUS' <<<"$out"; then
    pass "man -l docs/brindel.1 renders"
else
    fail "man -l docs/brindel.1:"$'\n'"$out"
fi

# files_below DIR: the regular files below DIR, relative to it, sorted.
files_below() {
    (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
}

# runs_without_terminal PROGRAM WHAT: the program, given no terminal (TERM unset,
# input and output not a terminal), prints its banner and the size message and
# exits with 1.
runs_without_terminal() {
    local out rc
    out="$(env -u TERM timeout 10 "$1" </dev/null 2>&1)"
    rc=$?
    if [ $rc -eq 1 ] && [ "$(sed -n 1p <<<"$out" | cut -c1-13)" = "Brindel v0.3 " ] &&
       [ "$(sed -n '2,$p' <<<"$out")" = "TermSize=-1x-1 (need 80x24 min.)" ]; then
        pass "$2 refuses to start without a terminal"
    else
        fail "$2 without a terminal: exit status $rc, output:"$'\n'"$out"
    fi
}

# The default prefix, from a fresh configuration.
cmake -S "$ROOT" -B "$work/configure" -DBUILD_TESTING=OFF -DBRINDEL_BENCH=OFF >/dev/null 2>&1 ||
    fail "configure in $work/configure"
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$work/configure/CMakeCache.txt" 2>/dev/null)"
[ "$prefix" = "/usr/local" ] && pass "default install prefix /usr/local" ||
    fail "default install prefix is '$prefix', not /usr/local"

expected=$'bin/brindel\nshare/man/man1/brindel.1'
if cmake --install "$BUILD" --prefix "$work/prefix" >/dev/null; then
    got="$(files_below "$work/prefix")"
    [ "$got" = "$expected" ] && pass "cmake --install --prefix installs the program and its manual page" ||
        fail "cmake --install --prefix installed:"$'\n'"$got"
    cmp -s "$MAN" "$work/prefix/share/man/man1/brindel.1" || fail "installed manual page differs"
    runs_without_terminal "$work/prefix/bin/brindel" "the installed program"
else
    fail "cmake --install $BUILD --prefix $work/prefix"
fi
# The prefix the build was configured with, here through DESTDIR.
build_prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")"
if DESTDIR="$work/dest" cmake --install "$BUILD" >/dev/null; then
    got="$(files_below "$work/dest")"
    want="$(sed "s|^|${build_prefix#/}/|" <<<"$expected")"
    [ "$got" = "$want" ] && pass "cmake --install installs under $build_prefix" ||
        fail "cmake --install with DESTDIR installed:"$'\n'"$got"
else
    fail "DESTDIR=$work/dest cmake --install $BUILD"
fi

# The Debian package, made outside the build directory.
if (cd "$BUILD" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1); then
    deb="$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)"
    if [ -z "$deb" ]; then
        fail "cpack made no .deb"
    else
        listed="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort)"
        [ "$listed" = $'./usr/bin/brindel\n./usr/share/man/man1/brindel.1' ] &&
            pass "the package $(basename "$deb") holds the program and its manual page" ||
            fail "the package holds:"$'\n'"$listed"
        [ "$(dpkg-deb -f "$deb" Package)" = "brindel" ] || fail "package name"
        depends="$(dpkg-deb -f "$deb" Depends)"
        for lib in libncursesw6 libtinfo6 libc6; do
            grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "the package does not depend on $lib: $depends"
        done
        pass "the package depends on: $depends"
        dpkg-deb -x "$deb" "$work/unpacked" && runs_without_terminal "$work/unpacked/usr/bin/brindel" "the packaged program"
    fi
else
    fail "cpack -G DEB:"$'\n'"$(cat "$work/cpack.log")"
fi

exit $status
