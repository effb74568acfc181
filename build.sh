#!/usr/bin/env bash
# The two ways to set up this project on a fresh Debian machine:
#   ./build.sh run    install what is needed, build Release, boot a 48K and save its screen
#                     as build/release/boot.gif (with arguments: run glimcli with them)
#   ./build.sh test   install what is needed, run the long tests from a Release build,
#                     then build with ASan+UBSan and run every other test, then build the
#                     fuzz targets with clang and run each for a short while (fuzz/run)
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

case "${1:-}" in
  run)
    shift
    tools/install-deps
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMMERBOX_TESTS=OFF >/dev/null
    cmake --build build/release -j "$jobs"
    # The speech devices' allophone pack, which the build synthesises, goes
    # beside the ROMs; a pack already there is the user's and stays.
    if [ ! -e Roms/sp0256al2.apac ] && [ ! -L Roms/sp0256al2.apac ]; then
      mkdir -p Roms
      ln -s ../build/release/sp0256al2.apac Roms/sp0256al2.apac
    fi
    if [ $# -gt 0 ]; then
      exec build/release/cli/glimcli "$@"
    fi
    # Boot a 48K for three emulated seconds and keep its screen as a GIF.
    build/release/cli/glimcli --machine 48k --timeout 3 --savegif=build/release/boot.gif
    echo "The 48K's screen is in $(pwd)/build/release/boot.gif"
    ;;
  test)
    tools/install-deps --test-tools
    export GLIMMERBOX_TEST_DATA="${GLIMMERBOX_TEST_DATA:-$(cd .. && pwd)/shared}"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # Long runs (whole instruction exercisers) need full speed: Release, no sanitizers.
    cmake -S . -B build/release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMMERBOX_BENCH=ON >/dev/null
    cmake --build build/release-tests -j "$jobs"
    (cd build/release-tests && ctest --output-on-failure -j "$jobs" -L long --no-tests=ignore)
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMMERBOX_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
    cmake --build build/test -j "$jobs"
    (cd build/test && ctest --output-on-failure -j "$jobs" -LE long)
    # Every reader's fuzz target over its seeds, then a few seconds of fuzzing each;
    # skipped, saying why, without clang or libFuzzer.
    fuzz/run --build
    ;;
  *)
    echo "usage: $0 run [glimcli options] | test" >&2
    exit 2
    ;;
esac
