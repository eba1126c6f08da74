#!/usr/bin/env bash
# Makes the seed corpora of the fuzzing harnesses (fuzz/corpus/<harness>/) with the programs
# themselves: a package packed by `qel pack`, the uninstall information and shortcut of its
# installation, a registry export, the version block of a built program, an affix container made
# by `qel affix`, the help pages, and command lines and URLs as the programs are given them; the
# package index `qel index` writes, and what pyftpdlib and nginx answer (fuzz/capture-servers.py).
# Usage: fuzz/make-corpus.sh [BIN_DIR]   (default build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/bin}" && pwd)
out=fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QEL_ROOT=$work/prefix QEL_UI=console
mkdir -p $out/{package,ini,uninstall_info,reg_file,version_info,shell_link,html,url,command_line,affix,package_index}

"$bin/qel" prefix init >/dev/null
"$bin/qel" pack data/demo/Editor.ini -o "$work/Editor.pak.exe" >/dev/null
cp "$work/Editor.pak.exe" $out/package/editor.pak.exe
cp data/demo/Editor.ini $out/ini/editor.ini
"$bin/QELInstaller" "$work/Editor.pak.exe" </dev/null >/dev/null 2>&1
find "$work/prefix/drive_c" -name '*.ui.info' -exec cp {} $out/uninstall_info/editor.ui.info \;
find "$work/prefix/drive_c" -name '*.lnk' -exec cp {} $out/shell_link/editor.lnk \;
"$bin/qel" reg export 'HKLM\Software' "$work/export.reg" >/dev/null
cp "$work/export.reg" $out/reg_file/software.reg
# The version block of a built program, and a small ELF image holding only that section.
objcopy -O binary --only-section=.qelver "$bin/qel" $out/version_info/qel.block
objcopy -j .qelver "$bin/qel" $out/version_info/qel-version.elf
printf 'Inhalt eines Anhangs\n' > "$work/data.txt"
printf '#!/bin/sh\n' > "$work/host"
"$bin/qel" affix add "$work/host" Daten "$work/data.txt" >/dev/null
"$bin/qel" affix add "$work/host" Roh "$work/data.txt" --store >/dev/null
cp "$work/host" $out/affix/host-with-affixes
cp data/help/QELInstaller_Main.htm $out/html/main.htm
printf 'http://localhost/qel/Editor.pak.exe' > $out/url/package
printf 'ftp://user:pw@ftp.example.org:21/pub/qel/\0../Packages.info' > $out/url/relative
printf 'Editor.pak.exe /TargetDir:"C:\\Program Files\\Editor" /Backup:No -acrc32' > $out/command_line/install
printf '/Update:Editor /FastSearch\0/LinkDir:%%GD%%Editor\r\n/nbf\r\n' > $out/command_line/linked
mkdir -p "$work/site/sub"
cp "$work/Editor.pak.exe" "$work/site/sub/Editor.pak.exe"
"$bin/qel" index "$work/site" >/dev/null
cp "$work/site/Packages.info" $out/package_index/packages.info
{ printf '<script>var x = 1;</script>'; cat "$work/site/Packages.info"; } > $out/package_index/with-script.info
/usr/bin/python3 fuzz/capture-servers.py $out
ls -R $out | head -60
