#!/usr/bin/env bash
# Builds the comparison engine and its unit tests with ThreadSanitizer into
# build-tsan/ and runs them. The tests carry the sanitizer's options: any
# report ends the test with a failure, and so the run.
TEST_PACKAGES="${TEST_PACKAGES:-libgtest-dev libtsan2}"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

echo "== thread sanitizer build (engine and its unit tests)"
build "$ROOT/build-tsan" -DBRINDEL_TSAN=ON -DBRINDEL_WERROR=ON
ctest --test-dir "$ROOT/build-tsan" --output-on-failure -j "$(nproc)"
