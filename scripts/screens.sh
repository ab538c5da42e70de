#!/usr/bin/env bash
# Captures the screens that the README shows, from the real program on the
# demo trees (scripts/demo.sh --make-trees), into docs/screens/ and the
# README's copies of them. The test DocScreens.MatchTheDemo fails whenever
# the program's screen and these copies differ.
TEST_PACKAGES="libvterm-dev libgtest-dev"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$ROOT/build" --target brindel doc_screen_tests -j "$(nproc)" >/dev/null
BRINDEL_WRITE_SCREENS=1 "$ROOT/build/doc_screen_tests" --gtest_brief=1
git -C "$ROOT" --no-pager diff --stat -- docs/screens README.md
