#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the shell's and the pet
# service's unit tests, the page's browser tests, the tests against the running service and
# the end-to-end tests of the real shell under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

status=0
echo "== unit tests (common code, shell, pet service) and the Debian package"
ctest --test-dir build --output-on-failure -j2 || status=1
echo "== the store under ThreadSanitizer (its concurrency test alone, in a build of its own)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j"$(nproc)" --target store_tests >/dev/null
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/service/store_tests --gtest_filter='StoreConcurrency.*' || status=1
echo "== page tests (Chromium)"
node --test --test-concurrency=1 tests/page/ || status=1
echo "== pet service tests (the real service on a free port)"
node --test --test-concurrency=1 tests/service/ || status=1
echo "== end-to-end tests (the real shell under Xvfb)"
node --test --test-concurrency=1 tests/e2e/ || status=1
exit $status
