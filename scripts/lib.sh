# Shared by scripts/run and scripts/test: installs missing Debian packages
# and configures the build folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ZEMPRAL_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

# ensure_packages PKG...: installs the packages that are missing (as root),
# or prints the apt-get line and stops.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -Eq 'install ok (installed|triggers-pending|triggers-awaited)'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "必要なパッケージがありません。root で次を実行してください:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "パッケージをインストールします: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

# nlohmann-json3-dev: the JSON report of a batch; libattr and libacl: a
# rewritten file keeps its extended attributes and ACL.
BUILD_PACKAGES=(g++ cmake make nlohmann-json3-dev libattr1-dev libacl1-dev)
# The window: Qt 6 Widgets, Qt's Japanese translation, and a CJK font.
GUI_PACKAGES=(qt6-base-dev qt6-translations-l10n fonts-noto-cjk)
# The tests also run the command line on a pseudo-terminal (script, from
# bsdutils), check that system error texts follow the language, and run
# the README's GNU parallel form.
TEST_PACKAGES=(libgtest-dev bsdutils libc-l10n parallel)
SANITIZER_PACKAGES=(clang-14 libclang-rt-14-dev)
# The Debian package: the man pages (pandoc), the package's dependencies
# (dpkg-shlibdeps in dpkg-dev, which reads the programs with file) and its
# checks (lintian, desktop-file-validate).
PACKAGE_PACKAGES=(pandoc dpkg-dev file lintian desktop-file-utils)
# zempral.exe: the MinGW-w64 cross compiler, and Wine to test it.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64)

# configure [CMAKE ARGS...]: configures the build folder once (Release).
configure() {
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  else
    cmake "$BUILD" "$@" >/dev/null
  fi
}
