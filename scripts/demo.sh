#!/usr/bin/env bash
# The main job: the demo package of data/demo is packed with the admin tool, installed unattended
# into a fresh demo prefix, and its traces are shown (registered record, files, uninstall entry).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${QEL_BIN:-build/bin}
qel=$bin/qel
export QEL_ROOT="$PWD/build/demo-prefix"
rm -rf "$QEL_ROOT" build/demo-package
mkdir -p build/demo-package
"$qel" prefix init
"$qel" pack data/demo/Editor.ini -o build/demo-package/Editor.pak.exe
"$qel" info build/demo-package/Editor.pak.exe

# Unattended: console front-end without a terminal, folders given, every question pre-answered
# or left to the unattended rule; the status says how the run ended.
status=0
QEL_UI=console "$bin/QELInstaller" build/demo-package/Editor.pak.exe \
    '/TargetDir:C:\Programme\Editor' '/LinkDir:C:\Startmenü\Editor' /Backup:No </dev/null || status=$?
echo "QELInstaller status: $status"

"$qel" reg query "HKLM\\Software\\QEL\\RegisteredPackages\\Editor"
ls -R "$("$qel" path 'C:\Programme\Editor')"
"$qel" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Editor"
"$qel" reg query "HKCU\\Software\\QELDemo\\Editor" || true
exit "$status"
