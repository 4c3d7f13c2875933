#!/usr/bin/env bash
# Builds the library and runs the whole test suite twice: a normal build and
# an AddressSanitizer + UndefinedBehaviorSanitizer build.  Then, where clang
# with libFuzzer can build 32-bit programs, a one-minute run of the settings
# fuzz target.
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
    echo "== $variant tests (2 MB stack: no test may keep a record on the stack)"
    (cd "$dir" && ulimit -s 2048 && ctest --output-on-failure -j "$jobs")
done

# True when clang links a trivial 32-bit fuzz target.
fuzzer_links() {
    command -v clang >/dev/null && command -v clang++ >/dev/null || return 1
    local dir ok=1
    dir=$(mktemp -d)
    printf '#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const unsigned char*, size_t) { return 0; }\n' \
        > "$dir/probe.cpp"
    if clang++ -m32 -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1; then ok=0; fi
    rm -rf "$dir"
    return $ok
}

if fuzzer_links; then
    echo "== fuzz build"
    cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTESSORA_FUZZ=ON \
        -DTESSORA_TESTS=OFF >/dev/null
    cmake --build build-fuzz --target fuzz_settings -j "$jobs"
    echo "== fuzz run (60 s, log in build-fuzz/fuzz.log)"
    mkdir -p build-fuzz/corpus-run
    if build-fuzz/fuzz/fuzz_settings -max_total_time=60 -max_len=300000 -dict=fuzz/settings.dict \
        -artifact_prefix=build-fuzz/ build-fuzz/corpus-run fuzz/corpus > build-fuzz/fuzz.log 2>&1; then
        grep -E '^(#[0-9]+\s+DONE|Done )' build-fuzz/fuzz.log || true
    else
        tail -n 60 build-fuzz/fuzz.log
        echo "fuzz run failed: the input is in build-fuzz/ (crash-*, timeout-*, oom-*)"
        exit 1
    fi
else
    echo "== fuzz run skipped: no clang that links a 32-bit libFuzzer target here"
fi
