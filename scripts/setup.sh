# Sourced by run.sh and test.sh: installs what the build and the tests need
# (Debian packages), then configures and builds into build/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# What building and running needs; the test script adds what only the tests
# need (TEST_PACKAGES, set before this file is sourced).
PACKAGES="g++ cmake make pkg-config libncurses-dev libvterm-dev libgtest-dev ${TEST_PACKAGES:-}"

install_packages() {
    command -v dpkg-query >/dev/null 2>&1 || return 0  # not Debian: rely on what is there
    local missing=()
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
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

install_packages
