#!/usr/bin/env bash
# Download benchmark: kovget with one and with two connections side by side
# with curl and aria2c (-x2 -s2), all fetching one file from a private nginx
# on 127.0.0.1. Prints wall time, CPU time (user + system) and peak memory
# (maximum resident set) of each, the median of several runs, and the ratios
# to curl. Every download is checked against the source.
#
#   bench/download.sh [--size MIB] [--runs N] [--kovget PATH] [--summary FILE]
#
# Defaults: 256 MiB, 3 runs, build/linux/bin/kovget (built when missing).
# --summary also writes one line per tool to FILE: "NAME WALL CPU PEAK_KIB"
# (medians), for bench/ratios.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

size_mib=256
runs=3
kovget=$root/build/linux/bin/kovget
summary=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --size) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --kovget) kovget=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "download.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $size_mib =~ ^[0-9]+$ && $size_mib -gt 0 ]] || { echo "download.sh: --size takes MiB" >&2; exit 2; }
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || { echo "download.sh: --runs takes a count" >&2; exit 2; }

for tool in nginx curl aria2c /usr/bin/time sha256sum; do
  command -v "$tool" >/dev/null || { echo "download.sh: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done
if [[ ! -x $kovget ]]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target kovget
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kov-bench.XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/docroot" "$work/nginx/logs" "$work/nginx/tmp" "$work/out"
echo "bench: generating a ${size_mib} MiB file" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/docroot/file.bin"
want=$(sha256sum <"$work/docroot/file.bin" | cut -d' ' -f1)

# nginx on a free port of 127.0.0.1, in the foreground of its own process.
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
port=""
for _ in $(seq 30); do
  p=$((20000 + RANDOM % 40000))
  [[ -z $(ss -Htln "sport = :$p" 2>/dev/null) ]] || continue
  cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$p;
    root $work/docroot;
  }
}
EOF
  nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" </dev/null \
    >>"$work/nginx/logs/start.log" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl --noproxy '*' -s -o /dev/null -m 2 "http://127.0.0.1:$p/" && { port=$p; break; }
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $port ]] && break
  kill "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
[[ -n $port ]] || { echo "download.sh: nginx did not start" >&2; cat "$work/nginx/logs/error.log" >&2; exit 1; }
url=http://127.0.0.1:$port/file.bin
out=$work/out/file.bin

# One measured run: /usr/bin/time -v around the command; prints "wall cpu rss_kib".
measure() {
  rm -f "$out" "$out".wmd! "$out".aria2
  local log=$work/time.txt
  if ! /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/stderr.txt"; then
    echo "download.sh: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  local got
  got=$(sha256sum <"$out" | cut -d' ' -f1)
  [[ $got == "$want" ]] || { echo "download.sh: wrong bytes from: $*" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + t[i] }
    /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { r = $2 }
    END { printf "%.3f %.3f %d\n", w, u + s, r }' "$log"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

names=("curl" "aria2c -x2 -s2" "kovget -c1" "kovget -c2")
keys=(curl aria2c kovget-c1 kovget-c2)
[[ -n $summary ]] && : >"$summary"
commands=(
  "curl --noproxy * -s -o $out $url"
  "aria2c -q -x2 -s2 --allow-overwrite=true --auto-file-renaming=false -d $work/out -o file.bin $url"
  "$kovget --connections 1 $url $out"
  "$kovget --connections 2 $url $out"
)

declare -A wall cpu rss
echo "bench: ${runs} run(s) of each tool, ${size_mib} MiB from nginx on 127.0.0.1" >&2
for ((r = 1; r <= runs; r++)); do
  for i in "${!names[@]}"; do
    set -f
    read -r w c m < <(measure ${commands[$i]})
    set +f
    wall[$i]+="$w "; cpu[$i]+="$c "; rss[$i]+="$m "
  done
done

printf '\n%-16s %9s %9s %10s   %8s %8s %8s\n' "tool" "wall s" "cpu s" "peak MiB" "wall/c" "cpu/c" "mem/c"
for i in "${!names[@]}"; do
  w=$(tr ' ' '\n' <<<"${wall[$i]}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${cpu[$i]}" | grep . | median)
  m=$(tr ' ' '\n' <<<"${rss[$i]}" | grep . | median)
  if [[ $i -eq 0 ]]; then w0=$w; c0=$c; m0=$m; fi
  [[ -n $summary ]] && echo "${keys[$i]} $w $c $m" >>"$summary"
  awk -v n="${names[$i]}" -v w="$w" -v c="$c" -v m="$m" -v w0="$w0" -v c0="$c0" -v m0="$m0" 'BEGIN {
    printf "%-16s %9.2f %9.2f %10.1f   %8.2f %8.2f %8.2f\n", n, w, c, m / 1024,
      (w0 > 0 ? w / w0 : 0), (c0 > 0 ? c / c0 : 0), (m0 > 0 ? m / m0 : 0) }'
done
echo
echo "(median of ${runs}; ratios to curl; cpu = user + system; peak = maximum resident set)"
