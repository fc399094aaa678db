#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, then runs each one for a bounded
# time from its committed corpus. Any finding fails the script and leaves the input
# that caused it in the build directory.
#   fuzz/run.sh [seconds per target, default 15]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-15}"
build="$root/build-fuzz"

CXX=clang++-14 cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

# Per target: the longest input worth trying.
declare -A max_len=([bulk_lane_fuzz]=4096 [line_reading_fuzz]=2048 [serial_options_fuzz]=128 [dos_names_fuzz]=300 [format_number_fuzz]=10)

status=0
for target in bulk_lane_fuzz line_reading_fuzz serial_options_fuzz dos_names_fuzz format_number_fuzz; do
  corpus="$root/fuzz/corpus/${target%_fuzz}"
  # New inputs go to a scratch directory; the committed corpus is only read.
  work="$build/work/$target"
  rm -rf "$work" && mkdir -p "$work" "$build/findings"
  echo "== $target: ${seconds}s"
  if ! "$build/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "$work" "$corpus" \
      >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "== $target: FINDING (input in $build/findings)"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" || true
  fi
done
exit "$status"
