#!/usr/bin/env bash
# Find and replace beside its peers, on the same 256 MiB file in the same
# run, all from and to the page cache:
#   dd bs=1M          a plain copy of the file (the floor: the output must be
#                     written whole)
#   sed s/../../g     LC_ALL=C, case-sensitive
#   sed s/../../gI    LC_ALL=C, case-insensitive
#   replace_driver    our whole operation (stream, size check, backup, swap),
#                     case-sensitive and case-insensitive
# Each command runs ROUNDS times, interleaved; the best time counts. Peak
# memory of our operation comes from /usr/bin/time -v. Prints a Markdown
# table for README.md and the two ratios the operation is held to.
#
#   bash bench/bench_replace.sh [build-folder] [work-folder]
#   SIZE_MIB=1024 ROUNDS=3 bash bench/bench_replace.sh     (other sizes)
#
# Installs time with apt-get when it is missing and builds replace_driver
# (Release) in the build folder.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-5}

[ -x /usr/bin/time ] || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
}

driver=$build/bench/replace_driver
if [ ! -x "$driver" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVFP_BUILD_BENCH=ON -DVFP_BUILD_GUI=OFF -DVFP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target replace_driver -j2 >/dev/null
fi

# Base64 lines: every letter equally common, so each letter of the search
# string turns up every 64 bytes; eight planted occurrences of the search
# string, "a few matches".
in=$work/in.txt
bytes=$((size_mib * 1024 * 1024))
# (head closing the pipe early is expected: its size is then checked.)
head -c $((bytes * 3 / 4 + 4096)) /dev/urandom | base64 -w 76 | head -c "$bytes" >"$in" || true
[ "$(stat -c %s "$in")" -eq "$bytes" ]
for i in 1 2 3 4 5 6 7 8; do
  printf 'PatchMe' | dd of="$in" bs=1 seek=$((bytes / 9 * i + i)) conv=notrunc status=none
done
cat "$in" >/dev/null  # into the page cache

# "<wall> <cpu>" in milliseconds for the command, cpu being user + system
# time; setup and cleanup run untimed. On a shared machine the processor
# time is the steadier figure; the targets are on the wall time.
timed() {
  sync
  local TIMEFORMAT='%3R %3U %3S' out
  out=$({ time "$@" >/dev/null; } 2>&1)
  awk '{ printf "%d %d", $1 * 1000, ($2 + $3) * 1000 }' <<<"$out"
}

run_dd() { dd if="$in" of="$work/dd.out" bs=1M status=none; }
run_sed() { LC_ALL=C sed "$1" "$in" >"$work/sed.out"; }
# Our operation renames the file away to its backup; a hard link keeps the
# original (and its cached pages) under in.txt.
link_ours() { ln "$in" "$work/work.txt"; }
run_ours() { "$driver" "$work/work.txt" "$@"; }
clean_ours() { rm -f "$work/work.txt" "$work"/work.txt_patchbakup_*; }

# Same output as sed, once, before timing anything.
link_ours
run_ours PatchMe Patched >/dev/null
LC_ALL=C sed 's/PatchMe/Patched/g' "$in" | cmp - "$work/work.txt"
clean_ours
link_ours
run_ours patchme Patched --ignore-case >/dev/null
LC_ALL=C sed 's/patchme/Patched/gI' "$in" | cmp - "$work/work.txt"
clean_ours

declare -A wall cpu
keep() {
  local w=${2% *} c=${2#* }
  if [ -z "${wall[$1]:-}" ] || [ "$w" -lt "${wall[$1]}" ]; then wall[$1]=$w; fi
  if [ -z "${cpu[$1]:-}" ] || [ "$c" -lt "${cpu[$1]}" ]; then cpu[$1]=$c; fi
}
for ((r = 0; r < rounds; r++)); do
  keep dd "$(timed run_dd)"; rm -f "$work/dd.out"
  keep sed "$(timed run_sed 's/PatchMe/Patched/g')"; rm -f "$work/sed.out"
  keep sedI "$(timed run_sed 's/patchme/Patched/gI')"; rm -f "$work/sed.out"
  link_ours; keep ours "$(timed run_ours PatchMe Patched)"; clean_ours
  link_ours; keep oursI "$(timed run_ours patchme Patched --ignore-case)"; clean_ours
done

ln "$in" "$work/work.txt"
peak_kib=$(/usr/bin/time -v "$driver" "$work/work.txt" PatchMe Patched 2>&1 >/dev/null |
           awk -F': ' '/Maximum resident set size/ { print $2 }')
clean_ours
rm -f "$in"
rmdir "$work" 2>/dev/null || true

mbps() { awk -v b="$bytes" -v ms="$1" 'BEGIN { printf "%.0f", b / ms / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
row() {
  printf '| %s | %d | %s | %d | %s |\n' "$1" "${wall[$2]}" "$(mbps "${wall[$2]}")" \
    "${cpu[$2]}" "$(mbps "${cpu[$2]}")"
}

echo "File: ${size_mib} MiB, best of ${rounds} rounds"
echo
echo "| command | wall ms | MB/s | cpu ms | MB/s of cpu |"
echo "|---|---|---|---|---|"
row "dd bs=1M (copy)" dd
row "LC_ALL=C sed 's/PatchMe/Patched/g'" sed
row "LC_ALL=C sed 's/patchme/Patched/gI'" sedI
row "replace, case-sensitive" ours
row "replace, case-insensitive" oursI
echo
echo "case-sensitive / dd:       $(ratio "${wall[ours]}" "${wall[dd]}") wall, $(ratio "${cpu[ours]}" "${cpu[dd]}") cpu  (target >= 0.8)"
echo "case-insensitive / sed gI: $(ratio "${wall[oursI]}" "${wall[sedI]}") wall, $(ratio "${cpu[oursI]}" "${cpu[sedI]}") cpu  (target >= 2)"
echo "peak memory of replace:    $((peak_kib / 1024)) MiB ($peak_kib KiB; target < 32 MiB)"
