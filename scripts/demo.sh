#!/usr/bin/env bash
# The demo: starts the reference API server on loopback with a sample package, reads the
# release manifest and downloads the package with a progress bar, resume and SHA-256 check;
# then installs the sample launcher headlessly from a second local server, as a user of its own.
# Installs what it needs first (Debian 12, as root or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh core
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)" --target api-server vimoctl vimo_sample_packages
bin=build/linux-release/tools

work=$(mktemp -d)
server_pid=
sample_pid=
cleanup() {
  for pid in $server_pid $sample_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/packages" "$work/installer"
head -c $((48 * 1024 * 1024)) /dev/urandom > "$work/packages/VimoLauncher-1.3.0.msi"
echo '<!doctype html><title>Vimo Installer</title>' > "$work/installer/index.html"

# Throttled so that the progress bar can be watched.
"$bin/api-server/api-server" --listen 127.0.0.1:0 --packages "$work/packages" --installer "$work/installer" \
  --fault '/packages/:rate=16777216' --quiet > "$work/server.out" &
server_pid=$!
until grep -q '^listening on ' "$work/server.out" 2>/dev/null; do
  kill -0 "$server_pid" || { echo "api-server did not start" >&2; exit 1; }
  sleep 0.1
done
origin=$(sed -n 's/^listening on //p' "$work/server.out")

echo "== release manifest from $origin/config"
"$bin/vimoctl/vimoctl" manifest "$origin/config"
line=$("$bin/vimoctl/vimoctl" manifest --json "$origin/config")
url=$(sed -n 's/.*"downloadUrl":"\([^"]*\)".*/\1/p' <<<"$line")
sha=$(sed -n 's/.*"sha256":"\([0-9a-fA-F]*\)".*/\1/p' <<<"$line")
size=$(sed -n 's/.*"size":\([0-9]*\).*/\1/p' <<<"$line")

echo "== downloading $url"
part="$work/VimoLauncher-1.3.0.msi.part"
"$bin/vimoctl/vimoctl" download --size "$size" --sha256 "$sha" "$url" "$part"

echo "== resuming: the first half is kept, the rest is fetched with a range request"
truncate -s $((size / 2)) "$part"
"$bin/vimoctl/vimoctl" download --size "$size" --sha256 "$sha" "$url" "$part"

echo "== installing the sample launcher 1.0.0 with vimoctl run, under a LOCALAPPDATA of its own"
mkdir -p "$work/samples" "$work/user/AppData/Local"
cp build/linux-release/packaging/sample-launcher/vimo-launcher-1.0.0.msi "$work/samples/"
"$bin/api-server/api-server" --listen 127.0.0.1:0 --packages "$work/samples" --quiet > "$work/samples.out" &
sample_pid=$!
until grep -q '^listening on ' "$work/samples.out" 2>/dev/null; do
  kill -0 "$sample_pid" || { echo "api-server did not start" >&2; exit 1; }
  sleep 0.1
done
samples=$(sed -n 's/^listening on //p' "$work/samples.out")
export LOCALAPPDATA="$work/user/AppData/Local"

# One JSON state per line; shown as the phase with a bar of the download or installation.
render() {
  local line phase percent bar last=
  while IFS= read -r line; do
    phase=$(sed -n 's/^{"phase":"\([a-z]*\)".*/\1/p' <<<"$line")
    percent=$(sed -n 's/.*"progress":{"percent":\([0-9]*\).*/\1/p' <<<"$line")
    if [ -z "$percent" ] && [ "$phase" = downloading ]; then
      received=$(sed -n 's/.*"received":\([0-9]*\).*/\1/p' <<<"$line")
      total=$(sed -n 's/.*"total":\([0-9]*\).*/\1/p' <<<"$line")
      [ "${total:-0}" -gt 0 ] && percent=$((received * 100 / total))
    fi
    bar=$(printf '%*s' $(((${percent:-0}) * 30 / 100)) '' | tr ' ' '#')
    [ -n "$last" ] && [ "$last" != "$phase" ] && echo
    printf '\r  %-12s [%-30s] %3s%%' "$phase" "$bar" "${percent:-0}"
    last=$phase
    if [ "$phase" = error ]; then echo; echo "$line"; fi
  done
  echo
}
"$bin/vimoctl/vimoctl" run --config-url "$samples/config" --operation install | render

echo "== installed launcher"
"$bin/vimoctl/vimoctl" detect
