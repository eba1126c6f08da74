#!/usr/bin/env bash
# The main job: the demo package of data/demo is packed with the admin tool, installed unattended
# into a fresh demo prefix, and its traces are looked at (registered record, files, uninstall
# entry). The programs' full output goes to a log file; a short labelled summary ends the job.
#   QEL_BIN       the built programs (default build/bin)
#   QEL_DEMO_DIR  where the demo prefix and package go (default build)
#   QEL_DEMO_LOG  the log file (default <demo dir>/demo.log; appended to)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${QEL_BIN:-build/bin}
dir=${QEL_DEMO_DIR:-build}
log=${QEL_DEMO_LOG:-$dir/demo.log}
qel=$bin/qel
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export QEL_ROOT="$dir/demo-prefix"
package="$dir/demo-package/Editor.pak.exe"
rm -rf "$QEL_ROOT" "$dir/demo-package"
mkdir -p "$dir/demo-package"

# Runs a step with its output in the log; a failing step shows the log's end and stops.
step() {
  echo "\$ $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

step "$qel" prefix init
step "$qel" pack data/demo/Editor.ini -o "$package"
step "$qel" info "$package"

# Unattended: console front-end without a terminal, folders given, every question pre-answered
# or left to the unattended rule; the status says how the run ended.
status=0
echo "\$ QELInstaller $package /TargetDir:... /LinkDir:... /Backup:No" >>"$log"
QEL_UI=console "$bin/QELInstaller" "$package" \
    '/TargetDir:C:\Programme\Editor' '/LinkDir:C:\Startmenü\Editor' /Backup:No </dev/null >>"$log" 2>&1 \
    || status=$?

record='HKLM\Software\QEL\RegisteredPackages\Editor'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Editor'
target=$("$qel" path 'C:\Programme\Editor')
for key in "$record" "$uninstall" 'HKCU\Software\QELDemo\Editor'; do
  echo "\$ qel reg query $key" >>"$log"
  "$qel" reg query "$key" >>"$log" 2>&1 || true
done
echo "\$ ls -lR $target" >>"$log"
ls -lR "$target" >>"$log" 2>&1 || true

# One value of the registered record (empty when missing).
value() { "$qel" reg query "$record" /v "$1" 2>/dev/null | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

case $status in
  0) outcome="completed" ;;
  1) outcome="stopped on a decision" ;;
  *) outcome="failed" ;;
esac
files=$(cd "$target" 2>/dev/null && find . -type f ! -name '*.ui.info' -printf '%P\n' | sort |
        while IFS= read -r f; do
          mode=""; [ -x "$target/$f" ] && mode=" (executable)"
          printf '%s%s, ' "$f" "$mode"
        done)
echo
echo "Demo summary"
echo "  packed:        $package ($(stat -c %s "$package") bytes, from data/demo/Editor.ini)"
echo "  installer:     status $status ($outcome)"
echo "  installed in:  C:\\Programme\\Editor = $target"
echo "  files:         ${files%, }"
echo "  record:        $record: version $(value Version), main program $(value MainApplication)"
echo "  uninstall:     $(value UninstallFile)"
echo "  run it:        $target/editor.sh $target/liesmich.txt"
echo "  remove it:     QEL_ROOT=$QEL_ROOT $bin/QELUninstaller '$(value UninstallFile)' /AutoUninstall"
echo "  full output:   $log"
exit "$status"
