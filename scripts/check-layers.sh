#!/usr/bin/env bash
# Checks two rules of the source tree and fails (status 1, with the offending lines) when one is
# broken:
#  1. Only platform/ includes system headers (POSIX, Linux, sockets, dlfcn ...): the shipped code
#     above it (tools/ skin/ ui/ family/ download/ installer/ manager/ uninstaller/ selfupdate/
#     apps/) uses the platform's task-level calls. tests/, bench/ and buildtools/ are exempt: tests
#     make processes and files of their own (fork, kill, chmod), benchmarks and build-time helper
#     programs are not shipped.
#  2. Includes point downwards: platform <- skin <- tools <- family <- download, ui <- installer,
#     manager, uninstaller, selfupdate <- apps. A file may include its own folder and the folders
#     below it; installer/ and manager/ may include each other (the installer window starts the
#     manager window, the manager starts installs).
# Usage: scripts/check-layers.sh [source folder]   (default: the folder above this script)
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$src" || exit 2

shipped=(tools skin ui family download installer manager uninstaller selfupdate apps)
# The system headers: the POSIX and Linux ones the C and C++ standard libraries do not provide.
system='(unistd|fcntl|dirent|dlfcn|poll|signal|spawn|pwd|grp|termios|pthread|sched|semaphore|netdb|syslog|utime|glob|fnmatch|wordexp|ifaddrs|mqueue|aio|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_]+|net/[a-z_]+)\.h'

declare -A rank=([platform]=0 [skin]=1 [tools]=2 [family]=3 [download]=4 [ui]=4 [installer]=5 [manager]=5
                 [uninstaller]=5 [selfupdate]=5 [apps]=6)
failed=0

files() { for d in "$@"; do [ -d "$d" ] && find "$d" -type f \( -name '*.cpp' -o -name '*.h' \); done; }

# 1. System headers outside platform/.
while IFS= read -r hit; do
    echo "system header outside platform/: $hit"
    failed=1
done < <(files "${shipped[@]}" | sort | xargs -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<$system>" /dev/null)

# 2. Includes that point upwards or sideways.
ranks=""
for d in "${!rank[@]}"; do ranks+="$d=${rank[$d]} "; done
while IFS= read -r hit; do
    echo "include against the layers: $hit"
    failed=1
done < <(files platform "${shipped[@]}" | sort | xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
    awk -v ranks="$ranks" '
        BEGIN { n = split(ranks, r, " "); for (i = 1; i <= n; ++i) { split(r[i], kv, "="); rank[kv[1]] = kv[2] } }
        {
            file = $0; sub(/:.*/, "", file)
            inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
            from = file; sub(/\/.*/, "", from)
            to = inc; sub(/\/.*/, "", to)
            if (!(to in rank) || from == to) next
            if (rank[to] < rank[from]) next
            if (rank[to] == rank[from] && ((from == "installer" && to == "manager") || (from == "manager" && to == "installer"))) next
            print file ": #include \"" inc "\""
        }')

if [ "$failed" -ne 0 ]; then
    echo "check-layers: FAILED"
    exit 1
fi
echo "check-layers: all includes follow the layers"
