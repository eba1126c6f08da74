#!/usr/bin/env bash
# Benchmark of the install run: two packages made with `qel pack` (large files: 8 files of random
# and text data; small files: many files of 8 KiB) installed unattended (mask DoSleep 0) against
# `tar -xzf` of the same files compressed at the same level (6), run alternately. Prints the time
# ratio per package and the installer's peak memory.
#
#   bench/install/run.sh [BIN_DIR]
# Environment: BENCH_BIG_MB (default 1024), BENCH_SMALL_COUNT (default 50000), BENCH_ROUNDS
# (default 3), BENCH_SETTLE (seconds of rest before each timed run, default 5), BENCH_DIR (work
# folder, default a new one below /tmp, removed afterwards).
# Peak memory needs GNU time (/usr/bin/time); without it the memory column says n/a.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/bin}
bin=$(cd "$bin" && pwd)
big_mb=${BENCH_BIG_MB:-1024}
small_count=${BENCH_SMALL_COUNT:-50000}
rounds=${BENCH_ROUNDS:-3}
work=${BENCH_DIR:-$(mktemp -d /tmp/qel-bench.XXXXXX)}
keep=${BENCH_DIR:+1}
trap '[ -z "$keep" ] && rm -rf "$work"' EXIT
mkdir -p "$work"

export QEL_ROOT=$work/prefix QEL_UI=console
"$bin/qel" prefix init >/dev/null

# ---- data ------------------------------------------------------------------------------------
echo "Daten erzeugen: $big_mb MiB in 8 Dateien, $small_count Dateien zu 8 KiB ..." >&2
mkdir -p "$work/big" "$work/small"
per_file=$(( big_mb * 1024 * 1024 / 8 ))
text_source() {  # endless text with varying words and numbers
  awk 'BEGIN { srand(7); split("Paket Datei Ordner Version Installation Ziel Sicherung Eintrag", w, " ");
       for (;;) { printf "%s %d %s %.3f %s\n", w[int(rand()*8)+1], int(rand()*100000), w[int(rand()*8)+1],
                  rand()*1000, w[int(rand()*8)+1] } }'
}
for i in 0 1 2 3 4 5 6 7; do
  if (( i % 2 == 0 )); then head -c "$per_file" /dev/urandom > "$work/big/data$i.bin"
  else text_source 2>/dev/null | head -c "$per_file" > "$work/big/text$i.txt" || true; fi
done
# Small files: one stream of text and random data cut into 8 KiB pieces.
( text_source 2>/dev/null | head -c $(( small_count * 8192 / 2 )) || true
  head -c $(( small_count * 8192 / 2 )) /dev/urandom ) |
  split -b 8192 -a 6 -d - "$work/small/f"

# ---- packages and archives -----------------------------------------------------------------
make_mask() {  # folder name -> mask on stdout
  local dir=$1 name=$2
  printf '[General]\nName=%s\nTargetDir=C:\\Bench\\%s\nTargetDirCanBeChanged=0\n[Extended]\nDoSleep=0\n' "$name" "$name"
  ( cd "$dir" && ls -1 ) | awk -v src="$dir" '
    { t[NR-1] = $0 } END { print "[FilesToCopy]"; print "Count=" NR;
      for (i = 0; i < NR; i++) { print "Target" i "=" t[i]; print "Source" i "=" src "/" t[i] } }'
}
for kind in big small; do
  make_mask "$work/$kind" "Bench$kind" > "$work/Bench$kind.ini"
  "$bin/qel" pack "$work/Bench$kind.ini" -o "$work/Bench$kind.pak.exe" --level 6 >&2
  tar -C "$work/$kind" -cf - . | gzip -6 > "$work/$kind.tar.gz"
done

# ---- timing --------------------------------------------------------------------------------
now() { date +%s.%N; }
have_time=0
[ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1 && have_time=1

# Earlier results are set aside, not deleted, until the end: deleting tens of thousands of files
# makes the file system's next file creations slow for a while (ext4 avoids reusing the inodes of
# recently deleted files), which would burden whichever program runs next.
# Before each timed run the data of the previous one is written out and the file system is given
# a few seconds (BENCH_SETTLE, default 5) to finish its own work, so neither program pays for the
# other's writing.
settle() {
  sync
  sleep "${BENCH_SETTLE:-5}"
}

set_aside() {  # folder
  mkdir -p "$work/old"
  [ -e "$1" ] && mv "$1" "$(mktemp -d "$work/old/XXXXXX")/"
  return 0
}

install_once() {  # kind -> "seconds peak_kib"
  local kind=$1 target="$QEL_ROOT/drive_c/Bench/Bench$1" t0 t1 mem=n/a
  set_aside "$target"
  "$bin/qel" reg delete "HKLM\\Software\\QEL\\RegisteredPackages\\Bench$kind" /f >/dev/null 2>&1 || true
  t0=$(now)
  if (( have_time )); then
    mem=$(/usr/bin/time -f %M "$bin/QELInstaller" "$work/Bench$kind.pak.exe" /AutoUpdate 2>&1 >/dev/null | tail -n 1)
  else
    "$bin/QELInstaller" "$work/Bench$kind.pak.exe" /AutoUpdate >/dev/null 2>&1 || true
  fi
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc -l) $mem"
}
tar_once() {  # kind -> seconds
  local out="$work/untar-$1" t0 t1
  set_aside "$out"; mkdir -p "$out"
  t0=$(now)
  tar -C "$out" -xzf "$work/$1.tar.gz"
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

for kind in big small; do
  inst_total=0 tar_total=0 peak=0
  for (( r = 1; r <= rounds; r++ )); do
    settle
    read -r ti mem < <(install_once "$kind")
    settle
    tt=$(tar_once "$kind")
    # The installation must have produced every file.
    n=$(find "$QEL_ROOT/drive_c/Bench/Bench$kind" -type f ! -name '*.ui.info' | wc -l)
    want=$(ls -1 "$work/$kind" | wc -l)
    [ "$n" -eq "$want" ] || { echo "Installation unvollständig: $n von $want Dateien" >&2; exit 1; }
    inst_total=$(echo "$inst_total + $ti" | bc -l)
    tar_total=$(echo "$tar_total + $tt" | bc -l)
    [ "$mem" != n/a ] && (( mem > peak )) && peak=$mem
    printf '%-5s Runde %d: Installer %6.2f s, tar %6.2f s\n' "$kind" "$r" "$ti" "$tt"
  done
  ratio=$(echo "$inst_total / $tar_total" | bc -l)
  if (( have_time )); then peak_txt=$(echo "scale=1; $peak / 1024" | bc -l)" MiB"; else peak_txt=n/a; fi
  printf '%-5s %s: Verhältnis Installer/tar %.2f, Spitzenspeicher des Installers %s\n' \
    "$kind" "$( [ "$kind" = big ] && echo "$big_mb MiB in 8 Dateien" || echo "$small_count Dateien zu 8 KiB")" \
    "$ratio" "$peak_txt"
done
rm -rf "$work/old"
