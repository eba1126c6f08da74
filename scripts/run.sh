#!/usr/bin/env bash
# Installs what the project needs (Debian packages), builds it, and runs one job:
#   demo  - the main job on the ready-made example
#   test  - all tests
set -euo pipefail
cd "$(dirname "$0")/.."
job=${1:-demo}

packages=(cmake g++ ninja-build pkg-config zlib1g-dev libsqlite3-dev sqlite3 libgtest-dev
          libbenchmark-dev libcurl4-openssl-dev binutils-mingw-w64 ccache qt6-base-dev
          python3-pyftpdlib)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2

case "$job" in
  demo)
    bash scripts/demo.sh
    ;;
  test)
    ctest --test-dir build -j2 --output-on-failure
    ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
