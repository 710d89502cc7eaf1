#!/bin/bash
# The cost of flushing the new file to the disk before the swap: the same
# find and replace (replace_driver) and real apply (velpatch apply) built
# from two trees, before and after the change, interleaved, on the same
# 256 MiB file; the page cache is flushed (sync) before each timed run, so
# only the run's own output is written back inside it.
#
#   bash bench/fsync_cost.sh BEFORE-BUILD AFTER-BUILD WORK-FOLDER [ROUNDS]
#
# Each build folder holds bench/replace_driver and src/cli/velpatch (built
# with -DVFP_BUILD_BENCH=ON). WORK-FOLDER must hold base.txt (the file
# bench_replace.sh makes, with PatchMe planted) and p.patch (a patch from
# base.txt to base.txt with four bytes appended).
set -euo pipefail
B=$1; A=$2; cd "$3"; R=${4:-5}
for r in $(seq 1 "$R"); do
  for v in before after; do
    [ $v = before ] && D=$B || D=$A
    cp base.txt w.txt; sync
    s=$(date +%s.%N); "$D/bench/replace_driver" w.txt PatchMe Patched >/dev/null; e=$(date +%s.%N)
    rm -f w.txt w.txt_*; sync
    echo "replace $v $(echo "$e - $s" | bc)"
    cp base.txt t.bin; sync
    s=$(date +%s.%N); "$D/src/cli/velpatch" -q apply t.bin p.patch >/dev/null; e=$(date +%s.%N)
    rm -f t.bin t.bin_*; sync
    echo "apply $v $(echo "$e - $s" | bc)"
  done
done
