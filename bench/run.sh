#!/usr/bin/env bash
# Builds the command, the simulator and the benchmarks, then prints the figures.
# Usage: bench/run.sh [--size-mib N]   (BUILD_DIR picks the build directory)
#        bench/run.sh fake-kube [--connections N] [--requests N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if [[ "${1:-}" == "fake-kube" ]]; then
  shift
  ninja -C "$build" -j2 fake-kube-apiserver fake_kube_bench
  exec "$build/bin/fake_kube_bench" "$@"
fi
ninja -C "$build" -j2 upload-file-to-cl manager-sim upload_bench
"$build/bin/upload_bench" "$@"
