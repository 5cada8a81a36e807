#!/usr/bin/env bash
# Seeds the kept-thumbnail-bytes fuzzer with JPEGs of thumbnail shapes made
# by cjpeg and runs it through run-fuzzer.sh: run-thumbnailbytes.sh [SECONDS] (600).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seconds=${1:-600}
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
for shape in "128 96" "96 128" "128 128" "32 24" "40 30" "1000 8" "8 1000"; do
  read -r width height <<< "$shape"
  { printf 'P6\n%d %d\n255\n' "$width" "$height"; head -c $((width * height * 3)) /dev/urandom; } > "$seeds/seed.ppm"
  cjpeg -quality 30 "$seeds/seed.ppm" > "$seeds/thumb-${width}x$height.jpg"
  cjpeg -quality 30 -progressive "$seeds/seed.ppm" > "$seeds/progressive-${width}x$height.jpg"
  cjpeg -quality 30 -grayscale "$seeds/seed.ppm" > "$seeds/grey-${width}x$height.jpg"
done
rm "$seeds/seed.ppm"
# The toolkit reader of the fallback path reports every bad marker.
export QT_LOGGING_RULES="qt.gui.imageio.jpeg=false"
"$here/run-fuzzer.sh" fuzz_thumbnailbytes "$seeds" "$seconds"
