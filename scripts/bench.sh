#!/usr/bin/env bash
# Builds an optimised tree and prints every benchmark figure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh bench
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMIVIS_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build "$build" -j"$(nproc)"

echo "== Display passes, full screen at 640 x 480"
python3 bench/visual_bench.py --build "$build" --rounds "${ROUNDS:-3}"
echo
echo "== Frame source per pass, without GL"
"$build/bench/frame_source_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo
echo "== Windows build under Wine beside the native programs, full screen at 640 x 480"
scripts/build-windows.sh >/dev/null
python3 bench/wine_bench.py --build "$build" --windows "${WINDOWS_BUILD_DIR:-build-windows}"
echo
echo "== Served picture, one agent's capture file to another's over RTSP on loopback"
python3 bench/serve_latency.py --agent "$build/agent/lumigrab"
if [ -x bench/agent/run.sh ]; then
    echo
    echo "== Capture agent"
    BUILD_DIR="$build" bench/agent/run.sh
fi
echo
echo "== Network streams: a change at the server to the capture file, on loopback"
python3 bench/stream_latency.py --agent "$build/agent/lumigrab"
