#!/bin/bash
# klvarchive create/extract side by side with zip -9 / unzip and tar + gzip -9
# on a tree of the machine's own files (text and binaries).
#
#   bench/klvarchive.sh [--summary FILE] [KLVARCHIVE] [MIB]
#
# Prints wall time, CPU time, peak memory and archive size of each tool, and
# their ratios to klvarchive's. --summary also writes one line per tool to
# FILE: "NAME WALL CPU PEAK_KIB [SIZE_BYTES]", for bench/ratios.sh.
set -euo pipefail

summary=""
if [[ ${1:-} == --summary ]]; then summary=$2; shift 2; fi

klv=${1:-build/linux/bin/klvarchive}
mib=${2:-300}
for tool in "$klv" zip unzip tar gzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
klv=$(readlink -f "$klv")

work=$(mktemp -d "${TMPDIR:-/tmp}/klvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree"

# About half text (headers, scripts, documentation) and half binaries, no
# hidden files (klvarchive leaves them out), no file above 64 MiB, and no
# names that differ from another only in case (Windows paths cannot hold both).
declare -A seen
fill() {  # fill LIMIT_BYTES DIR...
  local limit=$1 total=0 size file key
  shift
  while IFS= read -r -d '' file; do
    key=${file,,}
    [[ -n ${seen[$key]:-} ]] && continue
    size=$(stat -c %s "$file")
    (( total + size > limit )) && continue
    seen[$key]=1
    cp --parents -- "$file" "$tree" 2>/dev/null || continue
    total=$(( total + size ))
    (( total >= limit - 65536 )) && break
  done < <(find "$@" -xdev -type f -size -64M ! -name '.*' ! -path '*/.*' ! -name '*:*' ! -name '*\\*' -readable -print0 2>/dev/null | sort -z)
  echo "$total"
}
half=$(( mib * 1048576 / 2 ))
text=$(fill $half /usr/include /usr/share/perl /usr/share/perl5 /usr/lib/python3 /usr/share/doc /usr/share/vim /usr/share/cmake*)
bin=$(fill $(( mib * 1048576 - text )) /usr/lib/x86_64-linux-gnu /usr/lib/gcc /usr/bin /usr/libexec /usr/lib)
files=$(find "$tree" -type f | wc -l)
printf 'tree: %d files, %.1f MiB (text %.1f MiB, binaries %.1f MiB)\n' "$files" \
  "$(echo "($text + $bin) / 1048576" | bc -l)" "$(echo "$text / 1048576" | bc -l)" "$(echo "$bin / 1048576" | bc -l)"

sync
measure() {  # measure NAME COMMAND...: appends "NAME wall cpu peakKiB"
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
  read -r wall user sys peak < "$work/time"
  echo "$name $wall $(echo "$user + $sys" | bc -l) $peak" >> "$work/results"
}

cd "$work"
measure "klvarchive-create" "$klv" create "$work/out.klv" "$tree"
measure "zip-9" sh -c "cd '$tree' && zip -9 -q -r '$work/out.zip' ."
measure "tar+gzip-9" sh -c "tar -C '$tree' -cf - . | gzip -9 > '$work/out.tar.gz'"
measure "klvarchive-extract" "$klv" extract "$work/out.klv" "$work/x-klv"
measure "unzip" unzip -q "$work/out.zip" -d "$work/x-zip"
measure "tar+gzip-d" sh -c "mkdir -p '$work/x-tar' && gzip -dc '$work/out.tar.gz' | tar -C '$work/x-tar' -xf -"
diff -r "$tree" "$work/x-klv" >/dev/null || { echo "klvarchive extraction differs from the tree" >&2; exit 1; }

size_of() { stat -c %s "$1"; }
[[ -n $summary ]] && : >"$summary"
klv_size=$(size_of out.klv)
echo
printf '%-20s %9s %9s %10s %10s   %s\n' tool wall_s cpu_s peak_MiB size_MiB "ratios to klvarchive (wall cpu peak size)"
while read -r name wall cpu peak; do
  case $name in
    klvarchive-create) size=$klv_size; base=create ;;
    zip-9) size=$(size_of out.zip); base=create ;;
    tar+gzip-9) size=$(size_of out.tar.gz); base=create ;;
    *) size=""; base=extract ;;
  esac
  read -r bwall bcpu bpeak < <(awk -v b="klvarchive-$base" '$1 == b { print $2, $3, $4 }' "$work/results")
  ratio() { echo "scale=2; $1 / $2" | bc -l 2>/dev/null || echo "-"; }
  sratio=""
  [[ -n $size ]] && sratio=$(ratio "$size" "$klv_size")
  [[ -n $summary ]] && echo "$name $wall $cpu $peak $size" >>"$summary"
  printf '%-20s %9.2f %9.2f %10.1f %10s   %s %s %s %s\n' "$name" "$wall" "$cpu" "$(echo "$peak / 1024" | bc -l)" \
    "$([[ -n $size ]] && printf '%.1f' "$(echo "$size / 1048576" | bc -l)")" \
    "$(ratio "$wall" "$bwall")" "$(ratio "$cpu" "$bcpu")" "$(ratio "$peak" "$bpeak")" "$sratio"
done < "$work/results"
