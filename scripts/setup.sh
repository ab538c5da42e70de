# Sourced by the scripts: installs the Debian packages they need and gives
# them build (everything) and build_program (the program alone, in build/).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# What building and running the program needs; a script that builds the
# tests or checks more adds what those need (TEST_PACKAGES, set before this
# file is sourced; the unit and screen tests need libvterm-dev and
# libgtest-dev).
PACKAGES="g++ cmake make pkg-config libncurses-dev ${TEST_PACKAGES:-}"

install_packages() {
    command -v dpkg-query >/dev/null 2>&1 || return 0  # not Debian: rely on what is there
    local missing=()
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        # Another package manager at work holds the lock: wait for it.
        apt-get -o DPkg::Lock::Timeout=600 update -qq
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
    else
        echo "Brindel needs these Debian packages. Install them as root with:" >&2
        echo "  apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# build DIR [cmake options...]: configures and builds everything into DIR,
# with BRINDEL_JOBS parallel jobs (default: one per processor).
build() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" --parallel "${BRINDEL_JOBS:-$(nproc)}" >/dev/null
}

# build_program: builds the program alone into build/brindel. A new build/
# is configured without the tests and the benchmarks, so that neither their
# libraries nor their build are needed; a build/ configured before keeps its
# options (scripts/test.sh turns the tests and benchmarks on there).
build_program() {
    local dir="$ROOT/build"
    if [ -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$dir" >/dev/null
    else
        cmake -S "$ROOT" -B "$dir" -DBUILD_TESTING=OFF -DBRINDEL_BENCH=OFF >/dev/null
    fi
    cmake --build "$dir" --target brindel --parallel "${BRINDEL_JOBS:-$(nproc)}" >/dev/null
}

install_packages
