#!/usr/bin/env bash
# What a user and a packager get besides the build: scripts/release_checks.sh [BUILD_DIR]
#
# - the manual page is lint-clean for groff and mandoc and renders with man;
# - the install rules give bin/brindel, share/man/man1/brindel.1.gz,
#   share/bash-completion/completions/brindel and
#   share/doc/brindel/{copyright,changelog.gz} (and nothing else), under
#   /usr/local by default and under any prefix given;
# - the installed program runs: without a terminal it refuses to start with
#   its size message and exit status 1; `brindel --version` prints the version;
#   `brindel --list` compares two directories without a terminal;
# - the program is hardened (hardening-check);
# - building the program's target alone, as a packager would, with
#   CXXFLAGS=-D_FORTIFY_SOURCE=3 and warnings as errors, gives an install of
#   the same files and a hardened program;
# - cpack makes a Debian package of the same files under /usr that depends on
#   the ncurses wide and form libraries, carries a machine-readable copyright
#   file and a changelog of its version, is clean for lintian (no error or
#   warning tag; info tags are listed), installs with dpkg, runs and is
#   hardened;
# - without libvterm and GoogleTest a plain configure still builds the
#   program, and says in one line which tests are off.
#
# Expects BUILD_DIR (default build/) to be built already; run by test.sh.
# Installs the Debian packages it needs when run as root (setup.sh).
TEST_PACKAGES="${TEST_PACKAGES:-libgtest-dev groff-base mandoc man-db dpkg-dev lintian devscripts binutils}"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
set +e
echo "== release checks (manual page, install, package, plain build)"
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

expected=$'bin/brindel\nshare/bash-completion/completions/brindel\nshare/doc/brindel/changelog.gz\nshare/doc/brindel/copyright\nshare/man/man1/brindel.1.gz'

# runs_version PROGRAM WHAT: `PROGRAM --version` prints the version string
# alone, exits 0 and needs no terminal.
runs_version() {
    local out rc
    out="$(env -u TERM timeout 10 "$1" --version </dev/null 2>&1)"
    rc=$?
    if [ $rc -eq 0 ] && [ "$out" = "Brindel v0.3" ]; then
        pass "$2: --version"
    else
        fail "$2 --version: exit status $rc, output:"$'\n'"$out"
    fi
}

# runs_list PROGRAM WHAT: `PROGRAM --list` compares two directories without a
# terminal: one file only in Src is listed, with exit status 1.
runs_list() {
    local out rc
    mkdir -p "$work/list/src" "$work/list/dst"
    : >"$work/list/src/only here"
    out="$(env -u TERM timeout 10 "$1" --list "$work/list/src" "$work/list/dst" </dev/null 2>&1)"
    rc=$?
    if [ $rc -eq 1 ] && [ "$out" = $'1\tonly here' ]; then
        pass "$2: --list"
    else
        fail "$2 --list: exit status $rc, output:"$'\n'"$out"
    fi
}

# hardened PROGRAM WHAT: hardening-check says yes for every protection. Where
# it cannot tell, the program itself is examined:
# - stack clash: it knows only the probes of stack frames of variable size,
#   and the program has none; the probes of its large fixed frames (the
#   stack pointer moved a page at a time, each page touched) are looked for;
# - control flow: the linker marks the program only when every object linked
#   carries the mark; where the C library's start files (Scrt1.o) carry none,
#   as on Debian 12, the program's own code must hold the checks (endbr64).
hardened() {
    local out missing=() notes=() cxx start
    out="$(hardening-check "$1" 2>&1)"
    for item in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
                "Read-only relocations" "Immediate binding"; do
        grep -q "^ $item: yes" <<<"$out" || missing+=("$item")
    done
    if ! grep -q "^ Stack clash protection: yes" <<<"$out"; then
        if objdump -d --no-show-raw-insn "$1" | grep -A1 -E 'sub +\$0x1000,%rsp$' |
               grep -qE 'orq +\$0x0,\(%rsp\)'; then
            notes+=("stack clash: probes of fixed frames found")
        else
            missing+=("Stack clash protection (no probes found either)")
        fi
    fi
    if ! grep -q "^ Control flow integrity: yes" <<<"$out"; then
        cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
        start="$("${cxx:-c++}" -print-file-name=Scrt1.o)"
        if readelf -n "$start" 2>/dev/null | grep -q 'x86 feature: IBT'; then
            missing+=("Control flow integrity")
        elif [ "$(objdump -d --no-show-raw-insn "$1" | grep -c endbr64)" -lt 100 ]; then
            missing+=("Control flow integrity (the code holds no checks either)")
        else
            notes+=("control flow: checks in its code, no mark on the C library's start files")
        fi
    fi
    if [ ${#missing[@]} -eq 0 ]; then
        pass "$2 is hardened$([ ${#notes[@]} -eq 0 ] || printf ' (%s)' "$(IFS=';'; echo "${notes[*]}" | sed 's/;/; /g')")"
    else
        fail "$2 lacks: $(printf '%s; ' "${missing[@]}")"$'\n'"$out"
    fi
}

# docs_of PREFIX_DIR WHAT: the manual page, the completion, the copyright
# file and the changelog below an installed prefix are those of the sources.
docs_of() {
    gzip -t "$1/share/man/man1/brindel.1.gz" 2>/dev/null &&
        zcat "$1/share/man/man1/brindel.1.gz" | cmp -s - "$MAN" ||
        fail "$2: the compressed manual page is not docs/brindel.1"
    cmp -s "$ROOT/packaging/brindel.bash-completion" "$1/share/bash-completion/completions/brindel" ||
        fail "$2: the bash completion is not packaging/brindel.bash-completion"
    cmp -s "$ROOT/packaging/copyright" "$1/share/doc/brindel/copyright" ||
        fail "$2: the copyright file differs from packaging/copyright"
    zcat "$1/share/doc/brindel/changelog.gz" 2>/dev/null | cmp -s - "$ROOT/packaging/changelog" ||
        fail "$2: changelog.gz is not packaging/changelog"
}

if cmake --install "$BUILD" --prefix "$work/prefix" >/dev/null; then
    got="$(files_below "$work/prefix")"
    [ "$got" = "$expected" ] &&
        pass "cmake --install --prefix installs the program, its manual page, its completion, copyright and changelog" ||
        fail "cmake --install --prefix installed:"$'\n'"$got"
    docs_of "$work/prefix" "cmake --install"
    runs_without_terminal "$work/prefix/bin/brindel" "the installed program"
    runs_version "$work/prefix/bin/brindel" "the installed program"
    runs_list "$work/prefix/bin/brindel" "the installed program"
else
    fail "cmake --install $BUILD --prefix $work/prefix"
fi
hardened "$BUILD/brindel" "$(basename "$BUILD")/brindel"

# As a packager builds: the program's target alone, CXXFLAGS naming a level
# of _FORTIFY_SOURCE, warnings as errors; then the install.
jobs="${BRINDEL_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}"
if CXXFLAGS="-D_FORTIFY_SOURCE=3" cmake -S "$ROOT" -B "$work/target" -DBUILD_TESTING=OFF \
        -DBRINDEL_WERROR=ON >"$work/target.log" 2>&1 &&
   cmake --build "$work/target" --target brindel --parallel "$jobs" >>"$work/target.log" 2>&1 &&
   cmake --install "$work/target" --prefix "$work/target-prefix" >>"$work/target.log" 2>&1; then
    got="$(files_below "$work/target-prefix")"
    [ "$got" = "$expected" ] &&
        pass "the brindel target alone, with CXXFLAGS=-D_FORTIFY_SOURCE=3 and -Werror, installs everything" ||
        fail "after the brindel target alone, cmake --install installed:"$'\n'"$got"
    docs_of "$work/target-prefix" "the install after the brindel target"
    hardened "$work/target-prefix/bin/brindel" "the program built alone with CXXFLAGS=-D_FORTIFY_SOURCE=3"
else
    fail "the brindel target alone with CXXFLAGS=-D_FORTIFY_SOURCE=3 and -Werror, then the install:"$'\n'"$(tail -n 30 "$work/target.log")"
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
        [ "$listed" = "$(sed 's|^|./usr/|' <<<"$expected")" ] &&
            pass "the package $(basename "$deb") holds the program, its manual page, its completion, copyright and changelog" ||
            fail "the package holds:"$'\n'"$listed"
        [ "$(dpkg-deb -f "$deb" Package)" = "brindel" ] || fail "package name"
        version="$(dpkg-deb -f "$deb" Version)"
        maintainer="$(dpkg-deb -f "$deb" Maintainer)"
        want_maintainer="$(sed -n 's/^BRINDEL_MAINTAINER:STRING=//p' "$BUILD/CMakeCache.txt")"
        [ -n "$maintainer" ] && [ "$maintainer" = "$want_maintainer" ] &&
            pass "the package's Maintainer is BRINDEL_MAINTAINER: $maintainer" ||
            fail "Maintainer '$maintainer', BRINDEL_MAINTAINER '$want_maintainer'"
        depends="$(dpkg-deb -f "$deb" Depends)"
        for lib in libncursesw6 libtinfo6 libc6; do
            grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "the package does not depend on $lib: $depends"
        done
        pass "the package depends on: $depends"

        dpkg-deb -x "$deb" "$work/unpacked"
        docs_of "$work/unpacked/usr" "the package"
        head -n 1 "$work/unpacked/usr/share/doc/brindel/copyright" |
            grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
            fail "the copyright file is not in the machine-readable format"
        first="$(zcat "$work/unpacked/usr/share/doc/brindel/changelog.gz" | head -n 1)"
        grep -q "^brindel ($version) " <<<"$first" &&
            pass "copyright and changelog.gz in the package; the changelog's latest entry is $version" ||
            fail "the changelog's latest entry is not version $version: $first"

        # Errors and warnings fail; info tags are listed only.
        tags="$(lintian --pedantic -E -I "$deb" 2>/dev/null)"
        rc=$?
        if grep -Eq '^[EW]: ' <<<"$tags" || { [ $rc -ne 0 ] && [ $rc -ne 1 ]; }; then
            fail "lintian --pedantic -E -I (exit status $rc):"$'\n'"$tags"
        else
            pass "lintian --pedantic -E -I: no error or warning"
            [ -n "$tags" ] && echo "   info tags:"$'\n'"$(sed 's/^/   /' <<<"$tags")"
        fi

        # dpkg installs it into a root of its own (the system is left as it
        # is); apt resolves its dependencies on this system.
        mkdir -p "$work/root/var/lib/dpkg/info" "$work/root/var/lib/dpkg/updates"
        : >"$work/root/var/lib/dpkg/status"
        if dpkg --root="$work/root" --force-not-root --force-depends --force-script-chrootless \
                --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 &&
           dpkg --root="$work/root" -s brindel 2>/dev/null | grep -qx 'Status: install ok installed'; then
            pass "dpkg -i installs the package"
            runs_without_terminal "$work/root/usr/bin/brindel" "the packaged program"
            runs_version "$work/root/usr/bin/brindel" "the packaged program"
            runs_list "$work/root/usr/bin/brindel" "the packaged program"
            hardened "$work/root/usr/bin/brindel" "the packaged program"
        else
            fail "dpkg -i $deb:"$'\n'"$(cat "$work/dpkg.log")"
        fi
        if apt-get -s -o Debug::NoLocking=1 install "$deb" >"$work/apt.log" 2>&1; then
            pass "apt can satisfy the package's dependencies here"
        else
            fail "apt-get -s install $deb:"$'\n'"$(tail -n 20 "$work/apt.log")"
        fi
    fi
else
    fail "cpack -G DEB:"$'\n'"$(cat "$work/cpack.log")"
fi

# A plain configure on a system without the test-only libraries: pkg-config
# sees only the ncurses wide and form libraries, and GoogleTest is not
# looked for. The program is built and the configure says in one line which
# tests are off.
pc="$work/pkgconfig"
mkdir -p "$pc"
for m in ncursesw formw; do
    cp "$(pkg-config --variable pcfiledir "$m")/$m.pc" "$pc/"
done
if PKG_CONFIG_LIBDIR="$pc" cmake -S "$ROOT" -B "$work/plain" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        >"$work/plain.log" 2>&1 &&
   cmake --build "$work/plain" --parallel "$jobs" >>"$work/plain.log" 2>&1 && [ -x "$work/plain/brindel" ]; then
    if grep -qx -- '-- Brindel: unit and screen tests off: GoogleTest not found' "$work/plain.log" &&
       ! grep -qi 'not found' <<<"$(grep -v '^-- Brindel: ' "$work/plain.log")"; then
        pass "without libvterm and GoogleTest a plain build makes the program, saying which tests are off"
    else
        fail "the plain build's configure said:"$'\n'"$(grep -i 'brindel\|found' "$work/plain.log")"
    fi
    runs_version "$work/plain/brindel" "the program of the plain build"
else
    fail "plain build without libvterm and GoogleTest:"$'\n'"$(tail -n 30 "$work/plain.log")"
fi
# With GoogleTest but without libvterm only the screen tests are off.
if PKG_CONFIG_LIBDIR="$pc" cmake -S "$ROOT" -B "$work/novterm" >"$work/novterm.log" 2>&1 &&
   grep -qx -- '-- Brindel: screen tests off: libvterm not found' "$work/novterm.log" &&
   [ "$(grep -c '^-- Brindel: .*tests off' "$work/novterm.log")" = 1 ] &&
   cmake --build "$work/novterm" --target brindel unit_tests --parallel "$jobs" >>"$work/novterm.log" 2>&1; then
    pass "without libvterm the configure turns the screen tests off and builds the program and the unit tests"
else
    fail "configure without libvterm:"$'\n'"$(tail -n 30 "$work/novterm.log")"
fi

exit $status
