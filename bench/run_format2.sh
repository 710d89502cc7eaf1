#!/usr/bin/env bash
# Patch format 2 beside xdelta3 -9, zstd --patch-from -19 --long and bsdiff,
# on the same pairs in the same run: wall time, processor time, peak memory
# (/usr/bin/time -v) and patch size. Prints Markdown tables for README.md.
#
#   bash bench/run_format2.sh [build-folder] [work-folder]
#   PAIRS="libcrypto libpython qemu" bash bench/run_format2.sh ...
#   PAIRS="3000,50,500 65536,50,500 65536,5000,64" bash bench/run_format2.sh ...
#   PAIRS="shape:inplace:64 shape:cut:100" bash bench/run_format2.sh ...
#   ROUNDS=3 takes the best of three runs of each command (wall time).
#
# A pair is a folder name under PAIRDIR (default /work/pairs), holding the
# files old and new (two Debian builds of one program: apt-get download
# PACKAGE=VERSION, dpkg-deb -x), or "KiB,changes,maxlen" for a pair made by
# bench_patch gen. Ours is create + test (createpatchfile, which applies the
# new patch in test-only mode) and apply in test-only mode (the rebuilt
# file verified and deleted), both through bench_patch. SKIP_BSDIFF=1 leaves
# bsdiff out (it sorts the whole original in memory: minutes and gigabytes
# on the browser pair), SKIP_ZSTD=1 zstd.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
work=${2:-$(mktemp -d)}
pairdir=${PAIRDIR:-/work/pairs}

if [ ! -x "$build/bench/bench_patch" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVFP_BUILD_BENCH=ON -DVFP_BUILD_GUI=OFF -DVFP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_patch -j2 >/dev/null
fi
bp=$build/bench/bench_patch

# "<wall s> <peak MiB> <cpu s>" of one run of the command, which must succeed.
measure() {
  local log=$work/time.log
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; return 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                for (i = 1; i <= n; i++) s = s * 60 + t[i]; secs = s }
              /Maximum resident set size/ { kb = $2 }
              /User time \(seconds\)/ { cpu += $2 }
              /System time \(seconds\)/ { cpu += $2 }
              END { printf "%.2f %.1f %.2f", secs, kb / 1024, cpu }' "$log"
}

# Best of ROUNDS runs by wall time (the other figures of that run).
best() {
  local bestline="" line
  for _ in $(seq "${ROUNDS:-1}"); do
    line=$(measure "$@")
    if [ -z "$bestline" ] || awk -v a="${line%% *}" -v b="${bestline%% *}" 'BEGIN { exit !(a < b) }'; then
      bestline=$line
    fi
  done
  echo "$bestline"
}

row() {  # tool, operation, "wall MiB cpu", patch file or ""
  local size="-" wall mib cpu
  [ -n "$4" ] && size=$(stat -c %s "$4")
  read -r wall mib cpu <<<"$3"
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$wall" "$cpu" "$mib" "$size"
}

echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Machine: $(nproc) cores, $(awk '/model name/ { $1=$2=$3=""; print; exit }' /proc/cpuinfo | sed 's/^ *//')"
echo "xdelta3 $(dpkg-query -W -f='${Version}' xdelta3), zstd $(dpkg-query -W -f='${Version}' zstd), bsdiff $(dpkg-query -W -f='${Version}' bsdiff)"

for pair in ${PAIRS:-libcrypto libpython qemu}; do
  echo
  if [[ $pair == shape:* ]]; then
    IFS=: read -r _ shape mib <<<"$pair"
    d=$work/shape-$shape-$mib
    mkdir -p "$d"
    "$bp" shape "$d" "$shape" "$mib"
    old=$d/orig new=$d/new
    echo "Pair: $mib MiB of random bytes, shape $shape ($(stat -c %s "$old") -> $(stat -c %s "$new") bytes)"
  elif [[ $pair == *,* ]]; then
    IFS=, read -r kib changes maxlen <<<"$pair"
    d=$work/pair-$kib-$changes-$maxlen
    mkdir -p "$d"
    "$bp" gen "$d" "$kib" "$changes" "$maxlen"
    old=$d/orig new=$d/new
    echo "Pair: $kib KiB, $changes changes of 0..$(( maxlen - 1 )) bytes"
  else
    d=$work/pair-$pair
    mkdir -p "$d"
    old=$pairdir/$pair/old new=$pairdir/$pair/new
    echo "Pair: $pair ($(stat -c %s "$old") -> $(stat -c %s "$new") bytes)"
  fi
  # zstd's window must reach back over the whole original.
  size=$(( $(stat -c %s "$old") > $(stat -c %s "$new") ? $(stat -c %s "$old") : $(stat -c %s "$new") ))
  wlog=27
  while [ $(( 1 << wlog )) -lt "$size" ]; do wlog=$(( wlog + 1 )); done
  echo
  echo "| tool | operation | wall (s) | cpu (s) | peak memory (MiB) | patch (bytes) |"
  echo "|---|---|---|---|---|---|"
  cat "$old" "$new" >/dev/null  # warm the page cache for everyone alike
  row "ours, format 2" "create + test" "$(best "$bp" create "$old" "$new" "$d/p2.patch")" "$d/p2.patch"
  row "ours, format 2" "apply (test only)" "$(best "$bp" apply "$old" "$d/p2.patch")" ""
  row "xdelta3 -9" create "$(best xdelta3 -9 -f -e -s "$old" "$new" "$d/p.xd")" "$d/p.xd"
  row "xdelta3 -9" apply "$(best xdelta3 -f -d -s "$old" "$d/p.xd" "$d/x.out")" ""
  cmp -s "$d/x.out" "$new" || echo "xdelta3 rebuilt a different file" >&2
  if [ "${SKIP_ZSTD:-0}" != 1 ]; then
  row "zstd -19 --long" create "$(measure zstd -q -f -19 --long=$wlog --patch-from="$old" "$new" -o "$d/p.zst")" "$d/p.zst"
  row "zstd -19 --long" apply "$(measure zstd -q -f -d --long=$wlog --memory=$(( (1 << wlog) / 1048576 + 64 ))MB --patch-from="$old" "$d/p.zst" -o "$d/z.out")" ""
  cmp -s "$d/z.out" "$new" || echo "zstd rebuilt a different file" >&2
  fi
  if [ "${SKIP_BSDIFF:-0}" != 1 ]; then
    row bsdiff create "$(measure bsdiff "$old" "$new" "$d/p.bsd")" "$d/p.bsd"
    row bsdiff "apply (bspatch)" "$(measure bspatch "$old" "$d/b.out" "$d/p.bsd")" ""
    cmp -s "$d/b.out" "$new" || echo "bspatch rebuilt a different file" >&2
  fi
  rm -f "$d"/*.out
done
