#!/usr/bin/env bash
# Downloads and checks a 1 GiB file served from loopback, and prints our figures beside those
# of curl and openssl run on the same file: throughput ratios and the peak resident memory.
# Then starts the installer's window under Xvfb: time to the page's DOM ready and the memory of
# its process tree.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh core
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)" --target api-server transfer_bench >/dev/null
bin=build/linux-release

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

size=$((1024 * 1024 * 1024))
mkdir -p "$work/packages"
head -c "$size" /dev/urandom > "$work/packages/Bench-1.0.0.msi"
sha=$(sha256sum "$work/packages/Bench-1.0.0.msi" | cut -d' ' -f1)

"$bin/tools/api-server/api-server" --listen 127.0.0.1:0 --packages "$work/packages" --quiet > "$work/server.out" &
server_pid=$!
until grep -q '^listening on ' "$work/server.out" 2>/dev/null; do sleep 0.1; done
url="$(sed -n 's/^listening on //p' "$work/server.out")/packages/Bench-1.0.0.msi"

# Runs a command under /usr/bin/time and prints "seconds peak-kib".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mibs() { awk -v s="$1" -v t="$2" 'BEGIN { printf "%.0f", s / 1048576 / t }'; }

rounds=${BENCH_ROUNDS:-3}
best_ours=999999 best_curl=999999 best_verify=999999 best_openssl=999999 peak=0
for _ in $(seq "$rounds"); do
  rm -f "$work/ours" "$work/curl"
  read -r t_ours rss < <(measure "$bin/bench/transfer_bench" download "$url" "$work/ours" "$size")
  read -r t_curl _ < <(measure curl -s -o "$work/curl" "$url")
  read -r t_verify _ < <(measure "$bin/bench/transfer_bench" verify "$work/ours" "$size" "$sha")
  read -r t_openssl _ < <(measure openssl dgst -sha256 "$work/curl")
  best_ours=$(awk -v a="$best_ours" -v b="$t_ours" 'BEGIN { print (b < a ? b : a) }')
  best_curl=$(awk -v a="$best_curl" -v b="$t_curl" 'BEGIN { print (b < a ? b : a) }')
  best_verify=$(awk -v a="$best_verify" -v b="$t_verify" 'BEGIN { print (b < a ? b : a) }')
  best_openssl=$(awk -v a="$best_openssl" -v b="$t_openssl" 'BEGIN { print (b < a ? b : a) }')
  [ "$rss" -gt "$peak" ] && peak=$rss
done
cmp -s "$work/ours" "$work/curl" || { echo "downloads differ" >&2; exit 1; }

printf '%-28s %12s %12s %8s\n' "1 GiB over loopback (best of $rounds)" "ours" "reference" "ratio"
printf '%-28s %9s MiB/s %7s MiB/s %8s   (reference: curl -o)\n' "download throughput" \
  "$(mibs "$size" "$best_ours")" "$(mibs "$size" "$best_curl")" "$(ratio "$best_curl" "$best_ours")"
printf '%-28s %9s MiB/s %7s MiB/s %8s   (reference: openssl dgst -sha256)\n' "verify throughput" \
  "$(mibs "$size" "$best_verify")" "$(mibs "$size" "$best_openssl")" "$(ratio "$best_openssl" "$best_verify")"
printf '%-28s %9s MiB\n' "download peak RSS" "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"

echo
echo "installer window start-up under Xvfb (a new user each round)"
cmake --build --preset linux-release -j "$(nproc)" --target VimoSetup startup_bench >/dev/null
"$bin/bench/startup_bench" "$bin/installer/VimoSetup" web/installer "${BENCH_STARTUP_ROUNDS:-5}"
