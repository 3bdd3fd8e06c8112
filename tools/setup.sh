#!/usr/bin/env bash
# Installs what is needed, builds the program and the models directory, and
# runs the program on the shipped sample page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# Stamped as tools/test.sh checks it, so that the first test run does not
# build the models again.
. tools/models_stamp.sh
build_models_stamped models-release build
# The program reads its models from ../models-release, relative to where it
# runs, and leaves test_info.txt there: run it from build/.
(cd build && ./vyrocr -s0 ../samples/passport_sample.png)
