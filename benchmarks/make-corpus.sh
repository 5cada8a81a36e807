#!/bin/bash
# make-corpus.sh FOLDER [COUNT]
# Makes a corpus of COUNT (default 300) camera-like 4000 x 3000 JPEGs in FOLDER
# from the real photographs of Debian's wallpaper packages, which are fetched
# with `apt-get download` and unpacked into a temporary folder (not installed).
# Needs velumo-corpus-derive from the build (looked up in $VELUMO_BIN_DIR, then
# build*/bin of the repository). Keep FOLDER outside the repository.
set -euo pipefail

folder=${1:?usage: make-corpus.sh FOLDER [COUNT]}
count=${2:-300}
repo=$(cd "$(dirname "$0")/.." && pwd)

derive=""
for candidate in "${VELUMO_BIN_DIR:-}/velumo-corpus-derive" "$repo"/build*/bin/velumo-corpus-derive; do
    if [ -x "$candidate" ]; then derive=$candidate; break; fi
done
if [ -z "$derive" ]; then
    echo "velumo-corpus-derive not found: build the project first (or set VELUMO_BIN_DIR)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for package in lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 mate-backgrounds plasma-workspace-wallpapers; do
    apt-get download "$package" >/dev/null 2>&1 || echo "skipping $package (not downloadable)" >&2
done
shopt -s nullglob
debs=(*.deb)
if [ ${#debs[@]} -eq 0 ]; then
    echo "no wallpaper package could be downloaded (try: apt-get update)" >&2
    exit 1
fi
for deb in "${debs[@]}"; do dpkg -x "$deb" unpacked; done

# Photographs only: JPEGs of at least 1920 pixels on the longer side.
mapfile -t sources < <(find unpacked -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -size +200k | sort)
if [ ${#sources[@]} -eq 0 ]; then
    echo "no photographs found in the packages" >&2
    exit 1
fi
echo "${#sources[@]} source photographs"
QT_QPA_PLATFORM=offscreen "$derive" "$folder" "$count" "${sources[@]}"
