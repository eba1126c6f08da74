#!/usr/bin/env bash
# Installs what the project needs (Debian packages), builds it, and runs one job:
#   demo  - builds the programs alone (no tests) and runs the main job on the ready-made example,
#           ending in a short summary; package and build output go to build/run-demo.log
#   test  - builds everything and runs all tests
# Run it as root or as a normal user: sudo is called only when packages are missing and the
# script is not running as root.
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler cache also serves a clone in another folder (paths below here count as relative).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
job=${1:-demo}
case "$job" in
  demo|test) ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac

packages=(cmake g++ ninja-build pkg-config zlib1g-dev libsqlite3-dev sqlite3 libgtest-dev
          libbenchmark-dev libcurl4-openssl-dev binutils-mingw-w64 ccache qt6-base-dev
          python3-pyftpdlib python3 nginx-light ca-certificates openssl clang libclang-rt-14-dev)
# What building the programs needs: the demo installs only these.
demo_packages=(cmake g++ ninja-build pkg-config zlib1g-dev libsqlite3-dev libcurl4-openssl-dev ccache)

mkdir -p build
log=build/run-$job.log
: >"$log"
# Quiet steps: their output goes to the log; on failure its end is shown.
quiet() {
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*" >&2
    echo "--- last lines of $log ---" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

if [ "$job" = demo ]; then wanted=("${demo_packages[@]}"); else wanted=("${packages[@]}"); fi
missing=()
for p in "${wanted[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "missing Debian packages: ${missing[*]}; run this script as root or install sudo" >&2
      exit 1
    fi
    SUDO=(sudo)
  fi
  echo "installing Debian packages: ${missing[*]} (output in $log)"
  quiet "${SUDO[@]}" apt-get update
  quiet "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

case "$job" in
  demo)
    echo "building the programs (output in $log)"
    quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
    quiet cmake --build build -j2 --target qel QELInstaller QELUninstaller CommonQELTools_cf
    QEL_DEMO_LOG=$log bash scripts/demo.sh
    ;;
  test)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
    cmake --build build -j2
    ctest --test-dir build -j2 --output-on-failure
    ;;
esac
