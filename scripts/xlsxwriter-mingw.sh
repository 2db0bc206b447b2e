#!/usr/bin/env bash
# Builds libxlsxwriter for the Windows program, once: the version of the
# Linux build's libxlsxwriter-dev, from Debian's own source package (fetched
# with a private apt configuration naming deb-src, so the system's apt state
# is left alone), cross-compiled with mingw-w64 against Debian's
# libz-mingw-w64-dev. Result: DIR/VERSION/include and
# DIR/VERSION/lib/libxlsxwriter.a (DIR: build/xlsxwriter-mingw); prints
# DIR/VERSION.
#
#   xlsxwriter-mingw.sh [DIR]
set -euo pipefail

root_dir="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root_dir/build/xlsxwriter-mingw}"

version="$(dpkg-query -W -f='${source:Version}' libxlsxwriter-dev 2>/dev/null || true)"
[ -n "$version" ] || { echo "libxlsxwriter-dev is not installed: run scripts/deps.sh --windows" >&2; exit 1; }
out="$dir/$version"
if [ -f "$out/.complete" ]; then
  echo "$out"
  exit 0
fi
for tool in x86_64-w64-mingw32-gcc-posix dpkg-source; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/deps.sh --windows" >&2; exit 1; }
done
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] ||
  { echo "mingw-w64's zlib is missing: run scripts/deps.sh --windows" >&2; exit 1; }

# The machine's own Debian archive and release: the entry of its apt
# sources that is not the security one.
uri="$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
  /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
[ -n "$uri" ] || uri="$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { if ($i !~ /security/) print $i; break } }' \
  /etc/apt/sources.list 2>/dev/null | head -n1)"
[ -n "$uri" ] || { echo "no Debian archive in the apt sources" >&2; exit 1; }
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$suite" ] || { echo "no release name in /etc/os-release" >&2; exit 1; }

mkdir -p "$dir"
work="$(mktemp -d "$dir/build-XXXXXX")"
trap 'rm -rf "$work"' EXIT
apt="$work/apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work/source"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" > "$apt/sources.list"
options=(-qq -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)")
apt-get "${options[@]}" update
(cd "$work/source" && apt-get "${options[@]}" source --download-only "libxlsxwriter=$version")
# Debian's patches, if the package has any, applied as for the Linux library.
dpkg-source --no-check -x "$work/source"/libxlsxwriter_*.dsc "$work/tree" >/dev/null

# As Debian configures it, but static (the program links statically),
# with the sources' own minizip (Debian has no mingw-w64 build of it) and
# without MD5 (it only tells repeated images apart; the report has none).
cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root_dir/cmake/mingw-w64.cmake" -DCMAKE_C_COMPILER_LAUNCHER= \
  -DBUILD_SHARED_LIBS=OFF -DUSE_SYSTEM_MINIZIP=OFF -DUSE_NO_MD5=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DCMAKE_INSTALL_PREFIX="$work/install" >/dev/null
cmake --build "$work/build" -j 2 >/dev/null
cmake --install "$work/build" >/dev/null
rm -rf "$out"
mkdir -p "$out/lib"
cp -r "$work/install/include" "$out/include"
cp "$work/install/lib/libxlsxwriter.a" "$out/lib/"
touch "$out/.complete"
echo "$out"
