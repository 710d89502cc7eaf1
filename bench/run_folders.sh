#!/bin/bash
# Folder patches beside xdelta3 -9 on tar files of the same two trees
# (names sorted), one pair after the other in one run:
#   bash bench/run_folders.sh VELPATCH OLD_DIR NEW_DIR [OLD_DIR NEW_DIR ...]
# For each pair: patch size, create and apply wall time, apply's peak
# memory (/usr/bin/time -v, maximum resident set). Our create includes its
# test (a full verify and rebuild against OLD_DIR); xdelta3's does not.
set -eu
V="$(realpath "$1")"; shift
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
secs() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", e - s }'; }
now() { date +%s.%N; }
rss() { awk '/Maximum resident/ { printf "%.1f", $6 / 1024 }' "$1"; }
printf '| pair | files | links | ours bytes | xdelta3 bytes | ours create s | ours apply s | xdelta3 create s | xdelta3 apply s | ours apply MiB | xdelta3 apply MiB |\n|---|---|---|---|---|---|---|---|---|---|---|\n'
while [ $# -ge 2 ]; do
  old="$(realpath "$1")"; new="$(realpath "$2")"; shift 2
  name="$(basename "$old") → $(basename "$new")"
  tar --sort=name -cf "$W/old.tar" -C "$old" .
  tar --sort=name -cf "$W/new.tar" -C "$new" .
  rm -f "$W/p.patch"
  t0=$(now); "$V" -q create "$old" "$new" "$W/p.patch" >/dev/null; t1=$(now)
  # The copy on the disk before the clock starts: apply ends with a syncfs,
  # which would otherwise write out cp's 100,000 files too.
  rm -rf "$W/t"; cp -a "$old" "$W/t"; sync
  t2=$(now); /usr/bin/time -v -o "$W/ours.time" "$V" -q apply "$W/t" "$W/p.patch" >/dev/null; t3=$(now)
  diff -r --no-dereference "$W/t" "$new" >/dev/null || { echo "ours: result differs for $name" >&2; exit 1; }
  rm -rf "$W/t" "$W"/t_patchbakup_*
  t4=$(now); xdelta3 -9 -e -f -s "$W/old.tar" "$W/new.tar" "$W/x.vcdiff"; t5=$(now)
  t6=$(now); /usr/bin/time -v -o "$W/x.time" xdelta3 -d -f -s "$W/old.tar" "$W/x.vcdiff" "$W/out.tar"; t7=$(now)
  cmp -s "$W/out.tar" "$W/new.tar" || { echo "xdelta3: result differs for $name" >&2; exit 1; }
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" \
    "$(find "$new" -type f | wc -l)" "$(find "$new" -type l | wc -l)" \
    "$(stat -c %s "$W/p.patch")" "$(stat -c %s "$W/x.vcdiff")" \
    "$(secs "$t0" "$t1")" "$(secs "$t2" "$t3")" "$(secs "$t4" "$t5")" "$(secs "$t6" "$t7")" \
    "$(rss "$W/ours.time")" "$(rss "$W/x.time")"
done
