#!/usr/bin/env bash
# Installs the Debian packages that building and running the connector need;
# with --demo also the Firebird server of scripts/demo.sh; with --fuzz clang
# and libFuzzer; with --windows the mingw-w64 cross compiler of the Windows
# program; with --tests all that the tests need (the Firebird server, clang
# and libFuzzer, GoogleTest, Chromium, Node.js, Python, mingw-w64 and Wine; their npm
# packages are installed by scripts/test.sh).
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

# Python 3 runs the build's generator of the Firebird message table; the
# build fetches its message file from Debian 13's packages with apt itself
# (scripts/firebird-messages.sh).
packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  libboost1.81-dev
  libsodium-dev
  libcurl4-openssl-dev ca-certificates
  libxlsxwriter-dev
)
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--demo" ]; then
  # A private Firebird server with the fixture or sample databases; curl
  # fills the demo's settings through the connector's own API.
  packages+=(firebird3.0-server firebird3.0-utils curl)
fi
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--fuzz" ]; then
  # libFuzzer comes with clang's runtime; clang 19 reads libstdc++ 12's <expected>.
  packages+=(clang-19 libclang-rt-19-dev)
fi
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--windows" ]; then
  # The posix thread model has std::thread; Boost and the Firebird interface
  # headers above serve both systems.
  packages+=(g++-mingw-w64-x86-64-posix)
  # zlib for the Windows build of libxlsxwriter, which
  # scripts/xlsxwriter-mingw.sh makes from Debian's source package; dpkg-dev
  # unpacks that package.
  packages+=(libz-mingw-w64-dev dpkg-dev)
  # telvora.msi is built by wixl; msitools' msiinfo reads it back in the tests.
  packages+=(wixl msitools)
fi
if [ "${1:-}" = "--tests" ]; then
  # Wine runs the Windows program and its tests.
  packages+=(libgtest-dev libgmock-dev chromium openssl wine)
  # The TLS end of the proxy tests' tunnels (tests/support/tls_front_main.cpp).
  packages+=(libssl-dev)
  # The official Firebird client library: the oracle of our own client in
  # the tests and the read bench, never part of the program.
  packages+=(firebird-dev libfbclient2)
  # Firebird 5.0's tree from ../shared/firebird runs on Debian's libtommath
  # and libtomcrypt, 2.5's on its ICU and editline.
  packages+=(libtommath1 libtomcrypt1 libicu72 libedit2)
  # Python's csv and zipfile modules read the report's files back as a
  # spreadsheet would.
  packages+=(python3)
  # Node.js runs the browser tests; a machine that has it already keeps its own.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
