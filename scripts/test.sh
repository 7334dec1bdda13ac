#!/usr/bin/env bash
# Installs the test dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts a virtual X server and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-test}
# Where the time goes, one line a phase.
phase_start=$SECONDS
phase() {
    printf 'test.sh: %-34s %4d s\n' "$1" $((SECONDS - phase_start))
    phase_start=$SECONDS
}
# The package index is updated once for every install of this run.
LUMIVIS_APT_UPDATED=$(mktemp -u)
export LUMIVIS_APT_UPDATED
scripts/deps.sh test-build
phase "install build packages"
scripts/build-windows.sh --fetch-only
phase "fetch freeglut's source"
# What only running the tests needs (X servers, Wine, QEMU and a kernel...)
# is installed while the trees build.
mkdir -p "$build"
scripts/deps.sh test-run > "$build/deps-test-run.log" 2>&1 &
deps=$!
# The Windows build, whose programs the Wine tests run. Both trees are built
# with warnings as errors, so that no warning slips by in a log no one reads.
LUMIVIS_WARNINGS_AS_ERRORS=ON scripts/build-windows.sh
phase "Windows build"
# Line tables are all a sanitizer's report needs, and compile faster than
# full debugging information.
configure=(cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
           -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
           -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DLUMIVIS_SANITIZE=ON
           -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
           -DLUMIVIS_WINDOWS_BUILD="$(realpath -m "${WINDOWS_BUILD_DIR:-build-windows}")")
# The tools that only running the tests needs may not be installed yet, so
# this first configuration leaves out the tests that need them, quietly.
"${configure[@]}" -DLUMIVIS_REQUIRE_ALL_TESTS=OFF --log-level=ERROR
cmake --build "$build" -j"$(nproc)"
phase "Linux build"
if ! wait "$deps"; then
    cat "$build/deps-test-run.log" >&2
    exit 1
fi
rm -f "$LUMIVIS_APT_UPDATED"
phase "waiting for test packages"
# Configured again, so that the programs the tests run are found now; every
# test must be there, and a missing tool stops the run here, named with its
# Debian package.
"${configure[@]}" -DLUMIVIS_REQUIRE_ALL_TESTS=ON > /dev/null
cmake --build "$build" -j"$(nproc)"
phase "configured and built again"

# Tests that only need some display use this one; the end-to-end tests start
# servers of their own so that their windows never meet. Many tests spend
# their time waiting for programs, so three run at a time on two cores.
status=0
python3 scripts/xvfb.py -- \
    ctest --test-dir "$build" --output-on-failure -j"$(( $(nproc) + 1 ))" --timeout 300 ||
    status=$?
phase "tests"
printf 'test.sh: %-34s %4d s\n' "in all" "$SECONDS"
exit "$status"
