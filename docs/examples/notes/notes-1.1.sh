#!/bin/sh
# Notizen 1.1: shows a note file with a heading.
echo "== Notiz =="
cat "$@"
