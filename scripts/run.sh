#!/usr/bin/env bash
# Sets up, builds and starts Brindel: scripts/run.sh [SRC [DST]]
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" >/dev/null
cmake --build "$ROOT/build" --target brindel --parallel "$(nproc)" >/dev/null
exec "$ROOT/build/brindel" "$@"
