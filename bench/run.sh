#!/usr/bin/env bash
# Times numlines against cat -n, nl and a plain 64 KiB block copy on the same input,
# every tool writing its output to a file in the same directory.
#   bench/run.sh [lines] [rounds]     (defaults: 2000000 lines, 5 rounds)
# Prints the median wall time of each and the ratios, checks numlines' output bytes
# and its peak resident memory.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${NUMLINES:-$here/build/numlines}")  # the runs happen in a scratch directory
lines=${1:-2000000}
rounds=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/numlines-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$here/bench/make_input.py" "$lines" input.txt expected.txt
echo "input: $lines lines, $(stat -c %s input.txt) bytes; $(nproc) cores; $rounds rounds"

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
time_one() {  # prints seconds for one run of "$@" with stdout to the named file
  local out=$1; shift
  local start end
  start=$(date +%s.%N)
  "$@" > "$out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

declare -A result
for tool in numlines cat nl dd; do
  samples=()
  for ((i = 0; i < rounds; i++)); do
    case $tool in
      numlines) samples+=("$(time_one /dev/null setsid -w "$binary" input.txt 2>/dev/null)") ;;
      cat) samples+=("$(time_one cat.out cat -n input.txt)") ;;
      nl) samples+=("$(time_one nl.out nl -ba -nrz -w3 input.txt)") ;;
      dd) samples+=("$(time_one /dev/null dd if=input.txt of=dd.out bs=64K status=none)") ;;
    esac
  done
  result[$tool]=$(printf '%s\n' "${samples[@]}" | median)
  printf '%-9s median %.3f s\n' "$tool" "${result[$tool]}"
done

if cmp -s outfile.txt expected.txt; then echo "numlines output: matches the expected bytes"; else echo "numlines output: DIFFERS"; exit 1; fi
printf 'numlines / cat -n  = %.2f\n' "$(echo "${result[numlines]} / ${result[cat]}" | bc -l)"
printf 'numlines / nl      = %.2f\n' "$(echo "${result[numlines]} / ${result[nl]}" | bc -l)"
printf 'numlines / dd 64K  = %.2f\n' "$(echo "${result[numlines]} / ${result[dd]}" | bc -l)"
/usr/bin/time -f "%M" -o rss.txt setsid -w "$binary" input.txt >/dev/null 2>&1 || true
rss=$(tail -n 1 rss.txt)
echo "numlines peak resident memory: ${rss} KiB"
