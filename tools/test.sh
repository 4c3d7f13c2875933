#!/usr/bin/env bash
# Builds the library and runs the whole test suite twice: a normal build and
# an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages g++-multilib cmake make googletest locales
need_locale de_DE.UTF-8

jobs=$(nproc)
for variant in release asan; do
    dir=build-test-$variant
    flags=(-DCMAKE_BUILD_TYPE=Release)
    [ "$variant" = asan ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORA_SANITIZE=ON)
    echo "== $variant build"
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "== $variant tests"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
