# Shared by scripts/run and scripts/test: install what is missing, configure, build.
set -euo pipefail

VELUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VELUMO_BUILD=${VELUMO_BUILD:-$VELUMO_ROOT/build}

VELUMO_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libgl-dev libjpeg62-turbo-dev libtiff-dev libexif-dev
  libheif-dev libwebp-dev libjxl-dev libraw-dev
  qt6-wayland
  libjpeg-turbo-progs xvfb xauth
  desktop-file-utils appstream
)

velumo_install_packages() {
  local missing=()
  local p
  for p in "${VELUMO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo -n)
    else
      echo "error: packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
      exit 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

velumo_build() {
  local generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  if [ ! -f "$VELUMO_BUILD/CMakeCache.txt" ]; then
    cmake -S "$VELUMO_ROOT" -B "$VELUMO_BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  else
    cmake "$VELUMO_BUILD" "$@" >/dev/null
  fi
  cmake --build "$VELUMO_BUILD" --parallel "$(nproc)"
}
