#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a
# bounded time (FUZZ_SECONDS, 20 by default) from the seeds in fuzz/corpus.
# Any crash fails the run; the input that caused it is kept in build-fuzz/.
TEST_PACKAGES="${TEST_PACKAGES:-clang libclang-rt-dev}"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
seconds="${FUZZ_SECONDS:-20}"
dir="$ROOT/build-fuzz"
CC=clang CXX=clang++ build "$dir" -DBRINDEL_FUZZ=ON -DBRINDEL_WERROR=ON -DBUILD_TESTING=OFF -DBRINDEL_BENCH=OFF
status=0
for target in settings keys literal; do
    work="$(mktemp -d)"
    cp "$ROOT/fuzz/corpus/$target"/* "$work"/
    echo "== fuzz_$target ($seconds s)"
    if ! (cd "$dir" && ./fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=0 "$work" >"$dir/fuzz_$target.log" 2>&1); then
        tail -n 40 "$dir/fuzz_$target.log"
        status=1
    fi
    rm -rf "$work"
done
exit $status
