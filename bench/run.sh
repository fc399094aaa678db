#!/usr/bin/env bash
# Times numlines against cat -n, nl and a plain 64 KiB block copy on the same input,
# every tool writing its output to a file in the same directory.
#   bench/run.sh [lines] [rounds]     (defaults: 2000000 lines, 5 rounds)
# Prints the median wall time of each and the ratios, the median user and system
# seconds of each apart (the kernel's share), checks numlines' output bytes and its
# peak resident memory.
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
time_one() {  # prints wall seconds for one run of "$@" with stdout to the named file;
  local out=$1; shift  # its user and system seconds go to cpu.$tool
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -a -o "cpu.$tool" "$@" > "$out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# The rounds alternate between the tools, so a spell of load on the machine falls on
# all of them alike.
declare -A result
for ((i = 0; i < rounds; i++)); do
  for tool in numlines cat nl dd; do
    case $tool in
      numlines) time_one /dev/null setsid -w "$binary" input.txt 2>/dev/null ;;
      cat) time_one cat.out cat -n input.txt ;;
      nl) time_one nl.out nl -ba -nrz -w3 input.txt ;;
      dd) time_one /dev/null dd if=input.txt of=dd.out bs=64K status=none ;;
    esac >> "wall.$tool"
  done
done
for tool in numlines cat nl dd; do
  result[$tool]=$(median < "wall.$tool")
  printf '%-9s median %.3f s (user %s s, system %s s)\n' "$tool" "${result[$tool]}" \
    "$(awk '{ print $1 }' "cpu.$tool" | median)" "$(awk '{ print $2 }' "cpu.$tool" | median)"
done

if cmp -s outfile.txt expected.txt; then echo "numlines output: matches the expected bytes"; else echo "numlines output: DIFFERS"; exit 1; fi
printf 'numlines / cat -n  = %.2f\n' "$(echo "${result[numlines]} / ${result[cat]}" | bc -l)"
printf 'numlines / nl      = %.2f\n' "$(echo "${result[numlines]} / ${result[nl]}" | bc -l)"
printf 'numlines / dd 64K  = %.2f\n' "$(echo "${result[numlines]} / ${result[dd]}" | bc -l)"
/usr/bin/time -f "%M" -o rss.txt setsid -w "$binary" input.txt >/dev/null 2>&1 || true
rss=$(tail -n 1 rss.txt)
echo "numlines peak resident memory: ${rss} KiB"
