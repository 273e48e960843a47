#!/usr/bin/env bash
# Runs the Windows test programs under Wine, in a scratch prefix, against reference API servers
# on loopback. Exits non-zero when any program fails; Wine keeps only 8 bits of an exit code,
# so each program's real result is read from the line it prints. Programs that change what
# others in the prefix read (VimoSetup.exe's single instance, the WebView2 runtime's
# registration, Windows Installer's products) run one after another, followed by the
# vimoctl.exe runs; the others run beside them, as many at a time as there are cores.
# Usage: see usage below, or scripts/wine-tests.sh --help.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  cat <<'EOF'
usage: scripts/wine-tests.sh [--win-build DIR] [--linux-build DIR] [--no-build]
                             [PROGRAM [FILTER | --gtest_filter=FILTER]]
  --win-build DIR        cross build with the tests (default build/win64-tests; made when missing)
  --linux-build DIR      Linux build that holds tools/api-server (default build/linux-debug)
  --no-build             use the builds as they are
  PROGRAM                only the test program PROGRAM (win-tests/PROGRAM.exe), against the
                         builds as they are
  PROGRAM FILTER         only the tests of PROGRAM that the GoogleTest filter FILTER selects
  PROGRAM --gtest_filter=FILTER
                         the same, in GoogleTest's own spelling
  --help                 show this text
EOF
}

win_build=build/win64-tests
linux_build=build/linux-debug
build=1
inner=0
only=
filter=
while [ $# -gt 0 ]; do
  case "$1" in
    --win-build) win_build=$2; shift 2 ;;
    --linux-build) linux_build=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --inner) inner=1; shift ;;
    --only) only=$2; shift 2 ;;
    --help) usage; exit 0 ;;
    --gtest_filter=*) echo "--gtest_filter=FILTER follows a PROGRAM" >&2; usage >&2; exit 2 ;;
    -*) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$only" ] || { usage >&2; exit 2; }
      only=$1 build=0
      if [ $# -ge 2 ]; then
        filter=${2#--gtest_filter=}
        shift
      fi
      shift ;;
  esac
done
win_build=$(realpath -m "$win_build")
linux_build=$(realpath -m "$linux_build")
if [ -n "$only" ] && [ ! -f "$win_build/win-tests/$only.exe" ]; then
  echo "no test program $win_build/win-tests/$only.exe; the programs there:" >&2
  ls "$win_build/win-tests" 2>/dev/null | sed -n 's/\.exe$//p' >&2
  exit 2
fi

if [ "$inner" -eq 0 ]; then
  started=$(date +%s)
  scripts/install-deps.sh win64 wine
  if [ "$build" -eq 1 ]; then
    jobs=$(nproc)
    echo "== wine-tests: build the Windows tests in $win_build"
    cmake -S . -B "$win_build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DVIMO_TESTS=ON -DVIMO_BENCH=OFF >/dev/null
    cmake --build "$win_build" -j "$jobs"
    echo "== wine-tests: build the reference API server in $linux_build"
    [ -f "$linux_build/build.ninja" ] ||
      cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build "$linux_build" -j "$jobs" --target api-server
  fi
  # One X display for the whole Wine job: windows (EnumWindows, PostMessage) need one. Any
  # process of the job that outlives it (a Wine service, a server, a program a test started)
  # fails the run.
  status=0
  export GTEST_FILTER=${filter:-${GTEST_FILTER:-}}
  [ -n "$GTEST_FILTER" ] || unset GTEST_FILTER
  scripts/no-leftovers.py xvfb-run -a "$0" --inner --win-build "$win_build" --linux-build "$linux_build" \
    ${only:+--only "$only"} || status=$?
  echo "== wine-tests: $(( $(date +%s) - started )) s"
  exit "$status"
fi

scratch=$(mktemp -d /tmp/vimo-wine-XXXXXX)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home
# VIMO_WINEDEBUG chooses Wine debug channels for an investigation; GTEST_FILTER passes through.
export WINEDEBUG=${VIMO_WINEDEBUG:--all} WINEDLLOVERRIDES=winemenubuilder.exe=d
mkdir -p "$HOME"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
server_pids=()

cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The prefix's user has a name outside ASCII: Wine names the profile after USER when it makes
# the prefix, so LOCALAPPDATA, TEMP and every default folder below them hold it, and any narrow
# (code page) call on the way shows up as a failure. Wine reads USER and the arguments in the
# host's character set, which must be UTF-8.
export LC_ALL=C.UTF-8
export USER=张三 LOGNAME=张三
echo "== wine-tests: new prefix in $WINEPREFIX for user $USER"
wineboot -i >"$scratch/wineboot.log" 2>&1
wineserver -w
# Debian's wineserver quits when idle; keep this prefix's server up for the whole run.
wineserver -p
profile=$WINEPREFIX/drive_c/users/$USER
if [ ! -d "$profile/AppData/Local" ]; then
  echo "== wine-tests: no profile for $USER: $(ls "$WINEPREFIX/drive_c/users" | tr '\n' ' ')" >&2
  exit 1
fi
echo "== wine-tests: profile C:\\users\\$USER"

# Links for the cleanup tests: Wine cannot make junctions or symbolic links, but shows a host
# symbolic link inside drive_c as a reparse point. Layout in tests/win/platform/cleanup_win_test.cpp.
# The folder's name has a blank and a letter outside ASCII, as a user's folders may.
links_name='vimo links é'
links=$WINEPREFIX/drive_c/$links_name
mkdir -p "$links/target" "$links/local/VimoLauncher"
printf 'keep\n' >"$links/target/keep.txt"
ln -s target "$links/redirected"
ln -s ../../target "$links/local/VimoLauncher/dir-link"
export VIMO_TEST_LINKS="C:\\$links_name"

# Fixtures the servers serve: a body of known bytes, a folder for packages, a test CA.
fixtures=$scratch/fixtures
mkdir -p "$fixtures/www" "$fixtures/packages" "$fixtures/ca"
# 1 MiB whose bytes tell their offset apart (the tests compute the same pattern).
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 251) % 256 for i in range(1 << 20)))' \
  >"$fixtures/www/blob.bin"
cp "$fixtures/www/blob.bin" "$fixtures/www/stall.bin"
cp "$fixtures/www/blob.bin" "$fixtures/www/drop.bin"
echo '<!doctype html><title>Vimo</title>' >"$fixtures/www/index.html"

# Makes a throw-away CA in DIR (ca.pem) and a certificate of it for localhost and 127.0.0.1
# (server.pem, server.key).
make_ca() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vimo-wine-test-ca-$(basename "$dir")" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$dir/ext.cnf"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null
}
# The tests add `ca` to the prefix's Root store; `stranger` stays unknown.
ca=$fixtures/ca
stranger=$fixtures/stranger
make_ca "$ca"
make_ca "$stranger"

api_server=$linux_build/tools/api-server/api-server
# Starts an api-server and sets `listen_url` from the line it prints once ready.
start_server() {
  local log=$scratch/server-$((${#server_pids[@]} + 1)).log
  exec {out}< <(exec "$api_server" --listen 127.0.0.1:0 --quiet "$@" 2>"$log")
  server_pids+=($!)
  local line=
  read -r -u "$out" line || { echo "api-server did not start:" >&2; cat "$log" >&2; exit 1; }
  listen_url=${line#listening on }
}

start_server --installer "$fixtures/www" --packages "$fixtures/packages" \
  --fault /installer/stall.bin:stall-after=65536 --fault /installer/drop.bin:drop-after=100000
export VIMO_TEST_API_URL=$listen_url
# Wine matches a certificate's DNS names only, not its IP addresses: HTTPS goes to localhost.
start_server --installer "$fixtures/www" --packages "$fixtures/packages" \
  --tls-cert "$ca/server.pem" --tls-key "$ca/server.key"
export VIMO_TEST_API_TLS_URL=${listen_url/127.0.0.1/localhost}
start_server --installer "$fixtures/www" --packages "$fixtures/packages" \
  --tls-cert "$stranger/server.pem" --tls-key "$stranger/server.key"
export VIMO_TEST_API_STRANGER_URL=${listen_url/127.0.0.1/localhost}
# The tests reach loopback only: no proxy, and no proxy auto-detection (which Wine turns on).
export NO_PROXY=127.0.0.1,localhost
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy
# Windows paths: Wine maps the Linux root to Z:.
export VIMO_TEST_CA_FILE="Z:${ca//\//\\}\\ca.pem"
export VIMO_TEST_BLOB_SIZE=1048576
echo "== wine-tests: api-server at $VIMO_TEST_API_URL and $VIMO_TEST_API_TLS_URL"

# For the tests that run VimoSetup.exe itself: the setup page and the sample launcher 1.0.0.
# The server reads its packages folder at every request; the end-to-end tests put in it the
# packages each of them offers.
setup_packages=$scratch/setup-packages
mkdir -p "$setup_packages"
cp "$win_build/packaging/sample-launcher/vimo-launcher-1.0.0.msi" "$setup_packages/"
start_server --installer "$root/web/installer" --packages "$setup_packages"
export VIMO_TEST_SETUP_URL=$listen_url
export VIMO_TEST_SETUP_PAGE_DIR="Z:${root//\//\\}\\web\\installer"
export VIMO_TEST_SETUP_PACKAGES="Z:${setup_packages//\//\\}"
echo "== wine-tests: setup page at $VIMO_TEST_SETUP_URL/installer/"

# Runs the test program NAME into its log and writes its result (the number it printed, or
# "none") beside it.
run_program() {
  local name=$1 code=0 began=$SECONDS
  # Into a file, not a pipe: Wine's service processes inherit the output and outlive the test.
  (cd "$scratch" && "$wine" "$win_build/win-tests/$name.exe") >"$scratch/$name.log" 2>&1 || code=$?
  local result
  result=$(sed -n 's/^vimo-win-test-result: \(-\{0,1\}[0-9]*\)\r\{0,1\}$/\1/p' "$scratch/$name.log" | tail -n 1)
  echo "${result:-none} $code $((SECONDS - began))" >"$scratch/$name.result"
}

# Prints the log of the test program NAME and adds it to `failed` unless it passed.
report_program() {
  local name=$1 result code took
  echo "== wine-tests: $name"
  cat "$scratch/$name.log"
  read -r result code took <"$scratch/$name.result"
  if [ "$result" = none ]; then
    echo "== wine-tests: $name printed no result (exit code $code) in $took s"
    failed+=("$name")
  else
    echo "== wine-tests: $name result $result (exit code $code) in $took s"
    [ "$result" = 0 ] || failed+=("$name")
  fi
}

# The programs that must not run beside each other: they start VimoSetup.exe, whose single
# instance is the user's; they register and unregister the WebView2 runtime for the user; they
# install and remove the sample launcher's product in Windows Installer. The others work in
# folders, pipes and windows of their own.
serial=(webview2_loader_win_tests webview2_offer_win_tests vimosetup_runtime_offer_win_tests
  vimosetup_window_win_tests vimosetup_e2e_win_tests msi_win_tests vimosetup_planting_win_tests)
programs=()
for exe in "$win_build"/win-tests/*.exe; do programs+=("$(basename "$exe" .exe)"); done
[ -z "$only" ] || programs=("$only")
failed=()

# The executables import at load time only KnownDLLs, and nothing newer than Windows 7 SP1.
scripts/check-imports.py "$win_build/installer/VimoSetup.exe" "$win_build/tools/vimoctl/vimoctl.exe" ||
  failed+=(check-imports)

if [ -n "$only" ]; then
  run_program "$only"
  report_program "$only"
else
  beside=()
  for name in "${programs[@]}"; do
    [[ " ${serial[*]} " == *" $name "* ]] || beside+=("$name")
  done
  in_turn() { for name in "${serial[@]}"; do [ ! -f "$win_build/win-tests/$name.exe" ] || run_program "$name"; done; }
  # Waits name the programs' processes: a plain wait would also wait for the servers.
  in_turn &
  pids=($!)
  for name in "${beside[@]}"; do
    if [ "${#pids[@]}" -ge "$(nproc)" ]; then
      wait -n -p done_pid "${pids[@]}" || true
      for i in "${!pids[@]}"; do [ "${pids[$i]}" != "$done_pid" ] || unset "pids[$i]"; done
      pids=("${pids[@]}")
    fi
    run_program "$name" &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  for name in "${programs[@]}"; do report_program "$name"; done
fi
if [ -n "$only" ]; then
  if [ ${#failed[@]} -gt 0 ]; then echo "== wine-tests: FAILED: ${failed[*]}"; exit 1; fi
  echo "== wine-tests: $only passed"
  exit 0
fi

# End to end: vimoctl.exe drives the setup service over the Windows platform (msi.dll, Win32)
# against a reference server holding the sample packages: install, update, repair, uninstall.
vimoctl=$win_build/tools/vimoctl/vimoctl.exe
samples=$win_build/packaging/sample-launcher
e2e_packages=$scratch/e2e-packages
mkdir -p "$e2e_packages"
cp "$samples/vimo-launcher-1.0.0.msi" "$e2e_packages/"
start_server --packages "$e2e_packages"
e2e_url=$listen_url

# Runs `vimoctl.exe run` with ARGS, prints every state it publishes, and fails unless the
# last one is "completed".
e2e_run() {
  local name=$1
  shift
  local log=$scratch/e2e-$name.log code=0
  echo "== wine-tests: e2e $name: vimoctl run $*"
  (cd "$scratch" && "$wine" "$vimoctl" run --json --config-url "$e2e_url/config" "$@") >"$log" 2>&1 || code=$?
  tr -d '\r' <"$log"
  local phase
  phase=$(tr -d '\r' <"$log" | grep '"phase"' | tail -n 1 | sed -n 's/.*"phase": *"\([a-z]*\)".*/\1/p')
  echo "== wine-tests: e2e $name: last phase \"$phase\" (exit code $code)"
  [ "$phase" = completed ] && [ "$code" = 0 ] || failed+=("e2e-$name")
}

# Prints what vimoctl.exe detect finds, and fails unless it is VERSION in the installation
# directory ("null" for nothing installed).
e2e_detect() {
  local version=$1 found want=null
  found=$( (cd "$scratch" && "$wine" "$vimoctl" detect) 2>&1 | tr -d '\r') || true
  echo "== wine-tests: e2e detect: $found"
  [ "$version" = null ] || want='{"version":"'"$version"'","directory":"'"${e2e_directory//\\/\\\\}"'"}'
  [ "$found" = "$want" ] || { echo "== wine-tests: e2e detect: expected $want"; failed+=("e2e-detect-$version"); }
}

# The installation goes to a folder of the test's choosing, whose name has blanks and letters
# outside ASCII, inside the profile of the user 张三: the path crosses the command line, the
# environment, Windows Installer and the file checks.
e2e_directory="C:\\users\\$USER\\AppData\\Local\\Programs\\Vimo 启动 é"
echo "== wine-tests: e2e installation directory $e2e_directory"
e2e_run install --operation install --directory "$e2e_directory"
e2e_detect 1.0.0
cp "$samples/vimo-launcher-1.1.0.msi" "$e2e_packages/"
e2e_run update --ready --directory "$e2e_directory"
e2e_detect 1.1.0
e2e_run repair --operation repair --directory "$e2e_directory"
e2e_detect 1.1.0
e2e_run uninstall --operation uninstall --keep-data false --directory "$e2e_directory"
e2e_detect null

# The installer as the launcher starts it: the first process leaves a maintenance copy in
# LOCALAPPDATA\VimoInstaller\runtime\run-N and ends; the copy, given a page address that
# breaks the address rule, ends by itself without a window.
echo "== wine-tests: VimoSetup.exe --mode=update --wait-pid=42"
code=0
(cd "$scratch" && "$wine" "$win_build/installer/VimoSetup.exe" --mode=update --wait-pid=42 \
  --ui-url=http://setup.invalid/) >"$scratch/vimosetup.log" 2>&1 || code=$?
copies=("$WINEPREFIX"/drive_c/users/*/AppData/Local/VimoInstaller/runtime/run-*/VimoSetup.exe)
if [ "$code" = 0 ] && [ -f "${copies[0]}" ] && cmp -s "${copies[0]}" "$win_build/installer/VimoSetup.exe"; then
  echo "== wine-tests: maintenance copy ${copies[0]#"$WINEPREFIX"/}"
else
  echo "== wine-tests: no maintenance copy (exit code $code)"
  failed+=("VimoSetup.exe")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "== wine-tests: FAILED: ${failed[*]}"
  exit 1
fi
echo "== wine-tests: all passed"
