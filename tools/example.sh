#!/usr/bin/env bash
# Builds the library and the reference host, then drapes a sheet over the
# example relief and writes both as OBJ meshes into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages g++-multilib cmake make

cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DTESSORA_TESTS=OFF >/dev/null
cmake --build build-example -j "$(nproc)" --target tessora tessora-host
mkdir -p out
build-example/tessora-host --settings examples/dome.ini --steps "${STEPS:-600}" \
    --obj out/sheet.obj --relief-obj out/relief.obj
echo "wrote $(pwd)/out/sheet.obj (the sheet) and $(pwd)/out/relief.obj (the relief)"
