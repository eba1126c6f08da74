#!/usr/bin/env bash
# The main job on the ready-made example: a demo prefix, shown with the admin tool.
set -euo pipefail
cd "$(dirname "$0")/.."
export QEL_ROOT="$PWD/build/demo-prefix"
qel=build/bin/qel
"$qel" prefix init
"$qel" prefix
"$qel" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion" /v ProgramFilesDir
"$qel" reg query "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
"$qel" path 'C:\Program Files'
"$qel" version 'C:\Windows\System32\CommonQELTools.bpl'
