#!/usr/bin/env bash
# Two builds' install runs compared on the same data (the data and masks of run.sh): each build
# packs its own packages and installs them in its own prefix; per round both installers and
# `tar -xzf` run one after the other, the installers' order alternating. Prints one line per
# round with the three times in seconds.
#
#   bench/install/compare.sh BIN_A BIN_B
# Environment: BENCH_BIG_MB (default 1024), BENCH_SMALL_COUNT (default 50000), BENCH_ROUNDS
# (default 5), BENCH_SETTLE (seconds of rest before each timed run, default 5).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BIN_A BIN_B" >&2; exit 2; }
before=$(cd "$1" && pwd); after=$(cd "$2" && pwd)  # named by their usual use
big_mb=${BENCH_BIG_MB:-1024}; small_count=${BENCH_SMALL_COUNT:-50000}; rounds=${BENCH_ROUNDS:-5}
work=$(mktemp -d /tmp/qel-bench-cmp.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big" "$work/small"
per_file=$(( big_mb * 1024 * 1024 / 8 ))
text_source() {
  awk 'BEGIN { srand(7); split("Paket Datei Ordner Version Installation Ziel Sicherung Eintrag", w, " ");
       for (;;) { printf "%s %d %s %.3f %s\n", w[int(rand()*8)+1], int(rand()*100000), w[int(rand()*8)+1],
                  rand()*1000, w[int(rand()*8)+1] } }'
}
for i in 0 1 2 3 4 5 6 7; do
  if (( i % 2 == 0 )); then head -c "$per_file" /dev/urandom > "$work/big/data$i.bin"
  else text_source 2>/dev/null | head -c "$per_file" > "$work/big/text$i.txt" || true; fi
done
( text_source 2>/dev/null | head -c $(( small_count * 8192 / 2 )) || true
  head -c $(( small_count * 8192 / 2 )) /dev/urandom ) | split -b 8192 -a 6 -d - "$work/small/f"
make_mask() {
  local dir=$1 name=$2
  printf '[General]\nName=%s\nTargetDir=C:\\Bench\\%s\nTargetDirCanBeChanged=0\n[Extended]\nDoSleep=0\n' "$name" "$name"
  ( cd "$dir" && ls -1 ) | awk -v src="$dir" '
    { t[NR-1] = $0 } END { print "[FilesToCopy]"; print "Count=" NR;
      for (i = 0; i < NR; i++) { print "Target" i "=" t[i]; print "Source" i "=" src "/" t[i] } }'
}
for v in before after; do
  bin=${!v}
  QEL_ROOT=$work/prefix-$v QEL_UI=console "$bin/qel" prefix init >/dev/null
  for kind in big small; do
    make_mask "$work/$kind" "Bench$kind" > "$work/Bench$kind.ini"
    QEL_ROOT=$work/prefix-$v QEL_UI=console "$bin/qel" pack "$work/Bench$kind.ini" -o "$work/$v-Bench$kind.pak.exe" --level 6 >&2
  done
done
for kind in big small; do tar -C "$work/$kind" -cf - . | gzip -6 > "$work/$kind.tar.gz"; done
now() { date +%s.%N; }
settle() { sync; sleep "${BENCH_SETTLE:-5}"; }
set_aside() { mkdir -p "$work/old"; [ -e "$1" ] && mv "$1" "$(mktemp -d "$work/old/XXXXXX")/"; return 0; }
install_once() {  # version kind
  local v=$1 kind=$2 bin; bin=${!v}
  export QEL_ROOT=$work/prefix-$v QEL_UI=console
  local target="$QEL_ROOT/drive_c/Bench/Bench$kind" t0 t1
  set_aside "$target"
  "$bin/qel" reg delete "HKLM\\Software\\QEL\\RegisteredPackages\\Bench$kind" /f >/dev/null 2>&1 || true
  t0=$(now); "$bin/QELInstaller" "$work/$v-Bench$kind.pak.exe" /AutoUpdate >/dev/null 2>&1 || true; t1=$(now)
  n=$(find "$target" -type f ! -name '*.ui.info' | wc -l); want=$(ls -1 "$work/$kind" | wc -l)
  [ "$n" -eq "$want" ] || { echo "$v: incomplete $n of $want" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}
tar_once() { local out="$work/untar-$1" t0 t1; set_aside "$out"; mkdir -p "$out"; t0=$(now); tar -C "$out" -xzf "$work/$1.tar.gz"; t1=$(now); echo "$t1 - $t0" | bc -l; }
for kind in big small; do
  for (( r = 1; r <= rounds; r++ )); do
    if (( r % 2 )); then order="before after"; else order="after before"; fi
    line="$kind $r"
    for v in $order; do settle; t=$(install_once $v $kind); line+=" $v=$t"; done
    settle; t=$(tar_once $kind); line+=" tar=$t"
    echo "$line"
  done
done
