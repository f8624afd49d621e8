#!/usr/bin/env bash
# The project's speed goals in one table: each figure as a ratio to the peer
# tool it is held against, measured in one run on this machine.
#
#   bench/ratios.sh [--runs N] [--size MIB] [--tree MIB] [--lzma MB]
#
#   download   kovget -c1 / curl (wall, cpu), kovget -c2 / aria2c -x2 -s2 and
#              / curl (wall), peak memory / curl's: --size MiB (256) from nginx
#              on 127.0.0.1 (bench/download.sh)
#   archive    klvarchive extract / unzip and create / zip -9 (wall), archive
#              size / zip's, on a --tree MiB (300) tree of the machine's files
#              (bench/klvarchive.sh); extract of 20,000 small files / unzip,
#              and / 10,000 small files (linear in the entry count)
#   lzma       lzmaDeCode (kovlzma unpack) / xz --format=lzma -d, cpu, on a
#              stream of --lzma MB (100)
#
# Builds the Linux programs when they are missing. Takes some minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=3
size=256
tree=300
lzma_mb=100
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --lzma) lzma_mb=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "ratios.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for n in "$runs" "$size" "$tree" "$lzma_mb"; do
  [[ $n =~ ^[0-9]+$ && $n -gt 0 ]] || { echo "ratios.sh: numbers must be positive" >&2; exit 2; }
done

bin=$root/build/linux/bin
if [[ ! -x $bin/kovget || ! -x $bin/klvarchive || ! -x $bin/kovlzma ]]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target kovget klvarchive kovlzma Automation
fi
for tool in zip unzip xz /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "ratios.sh: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kov-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One run: "wall cpu peak_kib" of the command (its output discarded).
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "ratios.sh: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}
# The median of a column over several runs of a command.
median_of() {  # median_of COLUMN RUNS COMMAND...
  local column=$1 n=$2 r
  shift 2
  for ((r = 0; r < n; r++)); do measure "$@"; done |
    awk -v c="$column" '{ print $c }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# "name value" pairs of the summary files.
value() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$3"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

rows=()
row() { rows+=("$(printf '%-44s %8s   %s' "$1" "$2" "$3")"); }

echo "== download" >&2
bench/download.sh --size "$size" --runs "$runs" --kovget "$bin/kovget" --summary "$work/download" >&2
d=$work/download
row "kovget -c1 / curl, wall" "$(ratio "$(value kovget-c1 2 "$d")" "$(value curl 2 "$d")")" "<= 1.00"
row "kovget -c1 / curl, cpu" "$(ratio "$(value kovget-c1 3 "$d")" "$(value curl 3 "$d")")" "<= 1.00"
row "kovget -c2 / aria2c -x2 -s2, wall" "$(ratio "$(value kovget-c2 2 "$d")" "$(value aria2c 2 "$d")")" "<= 1.00"
row "kovget -c2 / curl, wall" "$(ratio "$(value kovget-c2 2 "$d")" "$(value curl 2 "$d")")" "<= 1.00"
peak=$(awk '$1 ~ /^kovget/ { if ($4 > m) m = $4 } END { print m }' "$d")
row "kovget peak memory / curl's" "$(ratio "$peak" "$(value curl 4 "$d")")" "<= 2.00"

echo "== archive, the bench tree" >&2
bench/klvarchive.sh --summary "$work/archive" "$bin/klvarchive" "$tree" >&2
a=$work/archive
row "klvarchive extract / unzip, wall" \
  "$(ratio "$(value klvarchive-extract 2 "$a")" "$(value unzip 2 "$a")")" "<= 1.00"
row "klvarchive create / zip -9, wall" "$(ratio "$(value klvarchive-create 2 "$a")" "$(value zip-9 2 "$a")")" \
  "<= 1.00"
row "klvarchive archive size / zip -9's" "$(ratio "$(value klvarchive-create 5 "$a")" "$(value zip-9 5 "$a")")" \
  "<= 1.00"

echo "== archive, small files" >&2
small() {  # small COUNT: a tree of COUNT files of 1-4 KiB in folders of 100
  local dir=$work/small$1
  mkdir -p "$dir"
  awk -v n="$1" -v d="$dir" 'BEGIN {
    srand(7)
    for (i = 0; i < n; i++) {
      f = sprintf("%s/d%03d/f%05d.txt", d, int(i / 100), i)
      if (i % 100 == 0) system("mkdir -p " d "/" sprintf("d%03d", int(i / 100)))
      len = 1024 + int(rand() * 3072)
      s = ""
      while (length(s) < len) s = s sprintf("%d line of file %d %x\n", length(s), i, rand() * 2^31)
      printf "%s", s > f
      close(f)
    }
  }'
  "$bin/klvarchive" create "$work/small$1.klv" "$dir" >/dev/null 2>&1
  (cd "$dir" && zip -q -r "$work/small$1.zip" .)
}
small 10000
small 20000
extract_klv() { rm -rf "$work/x"; "$bin/klvarchive" extract "$work/small$1.klv" "$work/x"; }
extract_zip() { rm -rf "$work/x"; unzip -q "$work/small$1.zip" -d "$work/x"; }
export -f extract_klv extract_zip
export bin work
klv10=$(median_of 1 "$runs" bash -c 'extract_klv 10000')
klv20=$(median_of 1 "$runs" bash -c 'extract_klv 20000')
zip20=$(median_of 1 "$runs" bash -c 'extract_zip 20000')
row "extract 20,000 small files / unzip, wall" "$(ratio "$klv20" "$zip20")" "(for reference)"
row "extract 20,000 / 10,000 small files, wall" "$(ratio "$klv20" "$klv10")" "<= 2.20"

echo "== lzma" >&2
# Compressible data of the machine (text and binaries), repeated to the size.
: >"$work/data"
while [[ $(stat -c %s "$work/data") -lt $((lzma_mb * 1000000)) ]]; do
  tar -cf - /usr/include /usr/lib/x86_64-linux-gnu/libstdc++.so.6* 2>/dev/null >>"$work/data" || true
done
head -c $((lzma_mb * 1000000)) "$work/data" >"$work/data.bin"
rm -f "$work/data"
# kovlzma pack writes the size into the header (xz writes an end marker and no
# size, which the decoder refuses); xz decodes such files too.
"$bin/kovlzma" pack "$work/data.bin" "$work/data.lzma" 2>/dev/null
# A run takes about half a second, so a few runs are at the mercy of the
# page cache and the scheduler: one untimed run of each first, then three
# times the runs asked for.
sh -c "xz --format=lzma -d -c '$work/data.lzma' > '$work/out.xz'"
"$bin/kovlzma" unpack "$work/data.lzma" "$work/out.kov"
xzcpu=$(median_of 2 $((runs * 3)) sh -c "xz --format=lzma -d -c '$work/data.lzma' > '$work/out.xz'")
kovcpu=$(median_of 2 $((runs * 3)) "$bin/kovlzma" unpack "$work/data.lzma" "$work/out.kov")
cmp -s "$work/data.bin" "$work/out.kov" || { echo "ratios.sh: lzmaDeCode gave other bytes" >&2; exit 1; }
row "lzmaDeCode / xz --format=lzma -d, cpu (${lzma_mb} MB)" "$(ratio "$kovcpu" "$xzcpu")" "<= 1.10"

echo
printf '%-44s %8s   %s\n' "figure" "ratio" "goal"
printf '%s\n' "${rows[@]}"
echo
echo "(medians of $runs runs, of $((runs * 3)) for lzma; wall and cpu (user + system) seconds, peak resident memory)"
