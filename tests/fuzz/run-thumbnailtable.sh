#!/usr/bin/env bash
# Seeds the thumbnail table fuzzer with small tables of the keys it wants
# ("/a", "/b", "/c"), real JPEG thumbnails made by cjpeg, a repeated key and a
# key it does not want, and runs it through run-fuzzer.sh:
#   run-thumbnailtable.sh [SECONDS] (600).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seconds=${1:-600}
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
for shape in "32 24" "40 30"; do
  read -r width height <<< "$shape"
  { printf 'P6\n%d %d\n255\n' "$width" "$height"; head -c $((width * height * 3)) /dev/urandom; } > "$seeds/seed.ppm"
  cjpeg -quality 30 "$seeds/seed.ppm" > "$seeds/thumb-${width}x$height.jpg"
done
rm "$seeds/seed.ppm"
python3 - "$seeds" <<'PY'
import os, struct, sys
folder = sys.argv[1]
jpegs = [open(os.path.join(folder, name), 'rb').read() for name in sorted(os.listdir(folder))]
def key(text):
    data = text.encode('utf-16-be')
    return struct.pack('>I', len(data)) + data
def record(name, jpeg):
    body = struct.pack('>ii', 1, 0) + struct.pack('>I', len(jpeg)) + jpeg + struct.pack('>i', 0x20)
    return key(name) + body + b''.join(struct.pack('>d', i * 0.5) for i in range(16))
def table(records):
    return struct.pack('>iii', 1234567, 1, len(records)) + b''.join(records)
tables = {
    'one': [record('/a', jpegs[0])],
    'three': [record('/a', jpegs[0]), record('/b', jpegs[1]), record('/c', jpegs[0])],
    'repeated-and-unwanted': [record('/a', jpegs[1]), record('/gone', jpegs[0]), record('/a', jpegs[0])],
}
for name, records in tables.items():
    open(os.path.join(folder, 'table-' + name), 'wb').write(table(records))
for name in os.listdir(folder):
    if name.endswith('.jpg'):
        os.remove(os.path.join(folder, name))
PY
# The toolkit reader of the fallback path reports every bad marker.
export QT_LOGGING_RULES="qt.gui.imageio.jpeg=false"
"$here/run-fuzzer.sh" fuzz_thumbnailtable "$seeds" "$seconds"
