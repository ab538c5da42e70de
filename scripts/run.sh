#!/usr/bin/env bash
# Sets up, builds and starts Brindel: scripts/run.sh [SRC [DST]]
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
build_program
exec "$ROOT/build/brindel" "$@"
