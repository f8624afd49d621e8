#!/bin/sh
# Packed files for the LZMA tests, made with xz in the legacy .lzma format.
# xz writes "size unknown" (all ones) into the header; the tests put the real
# size in where they need it.
set -eu
dir=$1
mkdir -p "$dir"
: > "$dir/empty.bin"
seq 1 20000 > "$dir/text.bin"
head -c 1048576 /dev/zero > "$dir/zeros.bin"
for f in empty text zeros; do
  xz --format=lzma -9 -c "$dir/$f.bin" > "$dir/$f.lzma"
done
# Other literal and position settings: lc 0, lp 2, pb 0 (properties byte 18).
xz --format=lzma --lzma1=preset=6,lc=0,lp=2,pb=0 -c "$dir/text.bin" > "$dir/text-lc0-lp2-pb0.lzma"
