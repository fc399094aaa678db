#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, then runs every target the build
# makes for a bounded time from its committed corpus. Any finding fails the script and
# leaves the input that caused it in the build directory.
#   fuzz/run.sh [seconds per target, default 15]
# NUMLINES_WERROR=ON makes every compiler warning an error, as CI does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-15}"
build="$root/build-fuzz"

flags=()
[ "${NUMLINES_WERROR:-OFF}" = ON ] && flags+=(-DCMAKE_CXX_FLAGS=-Werror)
CXX=clang++-14 cmake -S "$root/fuzz" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${flags[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The targets as the build knows them: every *_fuzz.cpp makes one.
mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(.*_fuzz\)$/\1/p' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "== no fuzz targets in the build"
  exit 1
fi

# The longest input worth trying, where it is not the default of 4096 bytes.
declare -A max_len=([line_reading_fuzz]=2048 [serial_options_fuzz]=128 [dos_names_fuzz]=300 [format_number_fuzz]=10)

status=0
for target in "${targets[@]}"; do
  # A new target may have no committed corpus yet.
  corpus=("$root/fuzz/corpus/${target%_fuzz}")
  [ -d "${corpus[0]}" ] || corpus=()
  # New inputs go to a scratch directory; the committed corpus is only read.
  work="$build/work/$target"
  rm -rf "$work" && mkdir -p "$work" "$build/findings"
  echo "== $target: ${seconds}s"
  if ! "$build/$target" -max_total_time="$seconds" -max_len="${max_len[$target]:-4096}" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "$work" "${corpus[@]}" \
      >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "== $target: FINDING (input in $build/findings)"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" || true
  fi
done
echo "== ran ${#targets[@]} targets: ${targets[*]}"
exit "$status"
