#!/bin/sh
# Notizen 1.0: shows a note file.
cat "$@"
