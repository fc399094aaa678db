#!/usr/bin/env bash
# Side by side on other inputs than the bench's: numlines, the per-line build, cat -n
# and a 64 KiB block copy, rounds alternating between the tools, medians of each.
#   bench/inputs.sh [rounds] [kind[:bytes] ...]
# Kinds are bench/make_inputs.py's (default: all, about 50 MB each, and 20,000,000
# short lines), and two of this script's own:
#   tiny        a file of two short lines, numlines and cat -n in turn, 41 rounds (or
#               as many as `rounds` says, when more): the start-up's cost against a C
#               tool's, as the median of the paired ratios
#   snow        the bench's 2,000,000 lines, numlines with CGASNOWCHK=Y against without
# Prints the wall time ratios and the user and system seconds of each tool apart, so
# the kernel's share is visible.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${NUMLINES:-$here/build/numlines}")
per_line=$(realpath "${NUMLINES_PER_LINE:-$here/build/numlines_per_line}")
rounds=${1:-5}
shift || true
kinds=("$@")
if [ ${#kinds[@]} -eq 0 ]; then
  kinds=(tiny return-after-line-feed one-in-four crlf-255 crlf-300 crlf-200-2000 text-crlf text-lf
         short-lines:100000000 snow)
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/numlines-inputs-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
run_timed() {  # appends "wall user system" of one run of "$@" to the named file
  local out=$1; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o times.last "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(tail -n 1 times.last)" >> "$out"
}

wall_of() {  # wall seconds of one run of "$@", its output thrown away
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

for choice in "${kinds[@]}"; do
  kind=${choice%%:*}
  bytes=50000000
  [ "$kind" != "$choice" ] && bytes=${choice#*:}
  if [ "$kind" = tiny ]; then
    printf 'ab\r\ncd\r\n' > input.txt
    tiny_rounds=$((rounds > 41 ? rounds : 41))
    rm -f ratios.tiny
    for ((i = 0; i < tiny_rounds; i++)); do
      lane=$(wall_of setsid -w "$binary" input.txt)
      cat=$(wall_of setsid -w cat -n input.txt)
      echo "$lane / $cat" | bc -l >> ratios.tiny
    done
    printf '%-24s %9d bytes  numlines / cat -n %.2f (median of %d paired rounds)\n' "$kind" \
      "$(stat -c %s input.txt)" "$(median < ratios.tiny)" "$tiny_rounds"
    rm -f input.txt outfile.txt ratios.tiny
    continue
  fi
  if [ "$kind" = snow ]; then
    python3 "$here/bench/make_input.py" 2000000 input.txt expected.txt
    rm -f times.*
    for ((i = 0; i < rounds; i++)); do
      run_timed times.snow env CGASNOWCHK=Y setsid -w "$binary" input.txt
      cmp -s outfile.txt expected.txt || { echo "snow: the outfile DIFFERS"; exit 1; }
      run_timed times.plain setsid -w "$binary" input.txt
    done
    printf '%-24s %9d bytes  CGASNOWCHK=Y / without %.2f\n' "$kind" "$(stat -c %s input.txt)" \
      "$(echo "$(awk '{ print $1 }' times.snow | median) / $(awk '{ print $1 }' times.plain | median)" | bc -l)"
    rm -f input.txt expected.txt outfile.txt
    continue
  fi
  python3 "$here/bench/make_inputs.py" "$kind" "$bytes" input.txt
  rm -f times.*
  for ((i = 0; i < rounds; i++)); do
    run_timed times.numlines setsid -w "$binary" input.txt
    cp outfile.txt lane.out
    run_timed times.per_line setsid -w "$per_line" input.txt
    run_timed times.cat sh -c 'cat -n input.txt > cat.out'
    run_timed times.dd dd if=input.txt of=dd.out bs=64K status=none
  done
  cmp -s lane.out outfile.txt || { echo "$kind: the two builds' outfiles DIFFER"; exit 1; }
  declare -A wall user system
  for tool in numlines per_line cat dd; do
    wall[$tool]=$(awk '{ print $1 }' "times.$tool" | median)
    user[$tool]=$(awk '{ print $2 }' "times.$tool" | median)
    system[$tool]=$(awk '{ print $3 }' "times.$tool" | median)
  done
  ratio() { echo "${wall[$1]} / ${wall[$2]}" | bc -l; }
  printf '%-24s %9d bytes  numlines / per-line %.2f  / cat -n %.2f  / dd %.2f   user+sys: numlines %s+%s  per-line %s+%s  cat %s+%s  dd %s+%s\n' \
    "$kind" "$(stat -c %s input.txt)" "$(ratio numlines per_line)" "$(ratio numlines cat)" "$(ratio numlines dd)" \
    "${user[numlines]}" "${system[numlines]}" "${user[per_line]}" "${system[per_line]}" \
    "${user[cat]}" "${system[cat]}" "${user[dd]}" "${system[dd]}"
  rm -f input.txt outfile.txt lane.out cat.out dd.out
done
