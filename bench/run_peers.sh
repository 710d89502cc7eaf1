#!/usr/bin/env bash
# Whole-operation figures for the patch layer beside xdelta3 and bsdiff, on
# the same pairs in the same run: wall time, peak memory (/usr/bin/time -v)
# and patch size. Prints a Markdown table for README.md.
#
#   bash bench/run_peers.sh [build-folder] [work-folder]
#   ROUNDS=5 PAIRS="65536 50 500" bash bench/run_peers.sh ...
#   PAIRS="libcrypto" bash bench/run_peers.sh ...     # the real pair only
#
# A pair is "KiB changes maxlen" (made by bench_patch gen), "libcrypto":
# libcrypto.so.3 from two versions of Debian's libssl3 (LIBSSL_OLD,
# LIBSSL_NEW; fetched with apt-get download into the work folder), or a
# folder (an absolute path) holding the two files as "old" and "new".
# BSDIFF=0 leaves bsdiff out (it needs some 17 times the original's size in
# memory and minutes per 64 MiB). Our
# create + test runs with the bounded engine, then with --compact; EXACT=1
# adds the engine without its bound and says whether its patch is
# byte-identical (minutes on the 5,000-change and library pairs).
#
# Installs xdelta3, bsdiff and time with apt-get when they are missing, and
# builds bench_patch (Release) in the build folder.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
work=${2:-$(mktemp -d)}

need=()
command -v xdelta3 >/dev/null || need+=(xdelta3)
command -v bsdiff >/dev/null || need+=(bsdiff)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [ ! -x "$build/bench/bench_patch" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVFP_BUILD_BENCH=ON -DVFP_BUILD_GUI=OFF -DVFP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_patch -j2 >/dev/null
fi
bp=$build/bench/bench_patch

# One measurement: "<wall s> <peak MiB> <cpu s>" of the command, which must
# succeed. Processor time (user + system) is given beside wall time because
# the machine is shared: under load wall time grows, processor time hardly.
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

# Best of ROUNDS runs by time (memory of that run).
best() {
  local bestline="" t
  for _ in $(seq "${ROUNDS:-3}"); do
    local line; line=$(measure "$@")
    t=${line%% *}
    if [ -z "$bestline" ] || awk -v a="$t" -v b="${bestline%% *}" 'BEGIN { exit !(a < b) }'; then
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
echo "xdelta3 $(dpkg-query -W -f='${Version}' xdelta3), bsdiff $(dpkg-query -W -f='${Version}' bsdiff)"
# The real pair: libcrypto.so.3 of two libssl3 versions, unpacked into $1.
libcrypto_pair() {
  local d=$1 v
  for v in "${LIBSSL_OLD:-3.0.20-1~deb12u2}" "${LIBSSL_NEW:-3.0.22-1~deb12u2}"; do
    if [ ! -e "$d/libssl3_$v.deb" ]; then
      (cd "$d" && apt-get download -qq "libssl3=$v" 2>/dev/null && mv libssl3_*"${v#*:}"*.deb "libssl3_$v.deb")
    fi
    rm -rf "$d/x" && mkdir -p "$d/x" && dpkg-deb -x "$d/libssl3_$v.deb" "$d/x"
    if [ "$v" = "${LIBSSL_OLD:-3.0.20-1~deb12u2}" ]; then cp "$d"/x/usr/lib/*/libcrypto.so.3 "$d/orig"
    else cp "$d"/x/usr/lib/*/libcrypto.so.3 "$d/new"; fi
  done
}

# PAIRS="KiB changes maxlen;...;libcrypto" picks other pairs.
IFS=';' read -r -a pairs <<<"${PAIRS:-3000 50 500;65536 50 500;65536 5000 64;libcrypto}"
for pair in "${pairs[@]}"; do
  set -- $pair
  echo
  if [ "${1:0:1}" = / ]; then
    d=$work/pair-$(basename "$1")
    mkdir -p "$d"
    ln -sf "$1/old" "$d/orig"
    ln -sf "$1/new" "$d/new"
    echo "Pair: $1 ($(stat -L -c %s "$d/orig") and $(stat -L -c %s "$d/new") bytes)"
  elif [ "$1" = libcrypto ]; then
    d=$work/pair-libcrypto
    mkdir -p "$d"
    libcrypto_pair "$d"
    echo "Pair: libcrypto.so.3 of libssl3 ${LIBSSL_OLD:-3.0.20-1~deb12u2} and ${LIBSSL_NEW:-3.0.22-1~deb12u2} ($(stat -c %s "$d/orig") and $(stat -c %s "$d/new") bytes)"
  else
    d=$work/pair-$1-$2-$3
    mkdir -p "$d"
    "$bp" gen "$d" "$1" "$2" "$3"
    echo "Pair: $1 KiB, $2 changes of 0..$(( $3 - 1 )) bytes (inputs $(( ($(stat -c %s "$d/orig") + $(stat -c %s "$d/new")) / 1048576 )) MiB together)"
  fi
  echo
  echo "| tool | operation | wall (s) | cpu (s) | peak memory (MiB) | patch (bytes) |"
  echo "|---|---|---|---|---|---|"
  cat "$d/orig" "$d/new" >/dev/null  # warm the page cache for everyone alike
  row velfilepatcher "create + test" "$(best "$bp" create "$d/orig" "$d/new" "$d/p.patch")" "$d/p.patch"
  row velfilepatcher "apply (test only)" "$(best "$bp" apply "$d/orig" "$d/p.patch")" ""
  row velfilepatcher "create + test --compact" "$(best "$bp" create --compact "$d/orig" "$d/new" "$d/c.patch")" "$d/c.patch"
  row velfilepatcher "apply --compact (test only)" "$(best "$bp" apply "$d/orig" "$d/c.patch")" ""
  if [ "${EXACT:-0}" = 1 ]; then
    row velfilepatcher "create + test --exact" "$(ROUNDS=1 best "$bp" create --exact "$d/orig" "$d/new" "$d/e.patch")" "$d/e.patch"
    cmp -s "$d/e.patch" "$d/p.patch" && echo "(--exact patch byte-identical)" || echo "(--exact patch differs)"
  fi
  row xdelta3 create "$(best xdelta3 -f -e -s "$d/orig" "$d/new" "$d/p.xd")" "$d/p.xd"
  row xdelta3 apply "$(best xdelta3 -f -d -s "$d/orig" "$d/p.xd" "$d/x.out")" ""
  cmp -s "$d/x.out" "$d/new" || echo "xdelta3 rebuilt a different file" >&2
  # bsdiff sorts the whole original: one round is minutes on 64 MiB.
  if [ "${BSDIFF:-1}" != 0 ]; then
    row bsdiff create "$(ROUNDS=1 best bsdiff "$d/orig" "$d/new" "$d/p.bsd")" "$d/p.bsd"
    row bsdiff "apply (bspatch)" "$(best bspatch "$d/orig" "$d/b.out" "$d/p.bsd")" ""
    cmp -s "$d/b.out" "$d/new" || echo "bspatch rebuilt a different file" >&2
  fi
  "$bp" digests "$d/orig" "$d/new" | sed 's/^/digests: /'
done
