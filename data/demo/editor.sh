#!/bin/sh
# The demo editor: shows the file it is given.
exec cat "$@"
