#!/usr/bin/env bash
# Runs the real installer against a local demo service on 127.0.0.1.
#
#   tools/demo/demo.sh <build folder> [--headless] [--language CODE]
#                      [--screenshots DIR] [--product-rate BYTES_PER_SECOND]
#
# Everything the run makes lives in one new folder (printed at the end): the
# demo CA, the service's files, a temporary HOME (the plists), TMPDIR, the
# installation root (as root), the logs, the screenshots. With $DISPLAY set
# you click through the window yourself; without it (or with --headless) the
# run happens under Xvfb and the window-user command (the whole-program tests'
# window driver) clicks through like a user, saving a screenshot of each page.
# As root the products are installed directly into the demo's installation
# root; otherwise install.sh asks for administrator rights through pkexec and
# installs into /opt.
set -euo pipefail

here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
build=$(readlink -f "${1:?usage: demo.sh <build folder> [options]}")
shift

headless=0
language=en-US
screenshot_copy=
product_rate=1500000
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --language) language=${2:?--language needs a locale code}; shift ;;
    --language=*) language=${1#*=} ;;
    --screenshots) screenshot_copy=${2:?--screenshots needs a folder}; shift ;;
    --screenshots=*) screenshot_copy=${1#*=} ;;
    --product-rate) product_rate=${2:?--product-rate needs a number}; shift ;;
    --product-rate=*) product_rate=${1#*=} ;;
    -h | --help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DISPLAY:-}" ] || headless=1

installer=$build/bundle/installer.app/Contents/MacOS/installer
server_program=$build/tools/demo/demo-server
window_user=$build/tools/window-user/window-user
signing_key=$build/keys/product-signing-key.pem
for file in "$installer" "$server_program" "$window_user" "$signing_key"; do
  [ -e "$file" ] || { echo "demo: $file is missing: build first (./dev build)" >&2; exit 1; }
done

is_root=0
[ "$(id -u)" -eq 0 ] && is_root=1
if [ $headless -eq 1 ] && [ $is_root -eq 0 ]; then
  echo "demo: without a display the installation cannot ask for administrator rights (pkexec needs" >&2
  echo "      a desktop's authentication agent). Run it as root (sudo ./dev demo) or from a desktop." >&2
  exit 1
fi

locales=$("$window_user" languages | cut -f1)
grep -qxF -- "$language" <<<"$locales" ||
  { echo "demo: unknown language $language (one of:" $locales")" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-demo.XXXXXX")
chmod 0755 "$work"
mkdir -p "$work"/{ca,site/products,site/images,products,home,tmp,logs,run,screenshots}
chmod 0700 "$work/run"
events=$work/statistics-events.txt
product_log=$work/products.log
install_root=/opt
[ $is_root -eq 1 ] && install_root=$work/install-root

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

say() { printf '\033[1mdemo:\033[0m %s\n' "$*"; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# ---- the demo CA and the service's certificate (trusted by this run only) ----
say "making the demo CA in $work/ca"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Korvel demo CA" -keyout "$work/ca/ca-key.pem" -out "$work/ca/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/ca/server-key.pem" -out "$work/ca/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$work/ca/server.ext"
openssl x509 -req -in "$work/ca/server.csr" -CA "$work/ca/ca.pem" -CAkey "$work/ca/ca-key.pem" \
  -CAcreateserial -days 2 -extfile "$work/ca/server.ext" -out "$work/ca/server.pem" 2>/dev/null

# ---- three signed products ----
products=(zentaro-platform zentaro-browser zentaro-helper)
for id in "${products[@]}"; do
  mkdir -p "$work/products/$id"
  cp "$here/product.sh" "$work/products/$id/$id"
  chmod 0755 "$work/products/$id/$id"
  printf 'Korvel demo product %s\n' "$id" >"$work/products/$id/README"
done
# Some weight, so that the progress page shows for a moment.
head -c $((3 * 1024 * 1024)) /dev/urandom >"$work/products/zentaro-browser/resources.bin"
head -c $((1024 * 1024)) /dev/urandom >"$work/products/zentaro-platform/resources.bin"
for id in "${products[@]}"; do
  "$here/../make-product-image/make-product-image" "$work/products/$id" "$signing_key" \
    "$work/site/products/$id.img"
done

# ---- page images ----
page_image() {
  local file=$1 from=$2 to=$3 text=$4
  convert -size 592x336 "gradient:$from-$to" -font DejaVu-Sans -pointsize 30 -fill white \
    -gravity center -annotate 0 "$text" "$file" 2>/dev/null ||
    convert -size 592x336 "gradient:$from-$to" "$file"
}
page_image "$work/site/images/progress.png" '#1d3f72' '#3d7fc2' 'Korvel Zentaro is on its way'
page_image "$work/site/images/wait.png" '#2c5d3a' '#5fae74' 'Almost there: installing'

# ---- the service ----
"$server_program" --root "$work/site" --cert "$work/ca/server.pem" --key "$work/ca/server-key.pem" \
  --events "$events" --ready-file "$work/origin" --product-rate "$product_rate" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/origin" || { echo "demo: the service did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
origin=$(cat "$work/origin")
sed "s|@ORIGIN@|$origin|g" "$here/config.ini.in" >"$work/site/config.ini"
say "demo service on $origin (its log: $work/server.log)"

# ---- the installer's environment ----
run_env=(
  "HOME=$work/home"
  "TMPDIR=$work/tmp"
  "CURL_CA_BUNDLE=$work/ca/ca.pem"
  "KORVEL_SELVID_BASE_URL=$origin/api/v1/uid"
  "KORVEL_DEMO_PRODUCT_LOG=$product_log"
  "GLOG_logbuflevel=-1" # the demo follows the run through its log
)
[ $is_root -eq 1 ] && run_env+=("KORVEL_INSTALL_ROOT=$install_root")
installer_args=("--config-url=$origin/config.ini" "--log-path=$work/logs")
log_file=$work/logs/installer.INFO

log_has() { grep -q -- "$1" "$log_file" 2>/dev/null; }

exit_code=0
if [ $headless -eq 0 ]; then
  say "starting the installer on $DISPLAY: pick a language, tick the consent, press Install"
  env -u XDG_CONFIG_HOME "${run_env[@]}" "$installer" "${installer_args[@]}" >"$work/installer.out" 2>&1 ||
    exit_code=$?
else
  display_file=$work/display
  # The display of the whole-program tests: the options come from the window user.
  mapfile -t xvfb_options < <("$window_user" xvfb-options)
  Xvfb -displayfd 3 "${xvfb_options[@]}" 3>"$display_file" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$display_file" || { echo "demo: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(cat "$display_file")
  say "running headless on Xvfb display $DISPLAY"

  env -u XDG_CONFIG_HOME "${run_env[@]}" XDG_RUNTIME_DIR="$work/run" \
    "$installer" "${installer_args[@]}" >"$work/installer.out" 2>&1 &
  installer_pid=$!
  pids+=($installer_pid)

  # Each step of the window's user, confirmed through the installer's log.
  window_step() {
    "$window_user" "--display=$DISPLAY" "--pid=$installer_pid" "--log=$log_file" "$@"
  }
  # A page that is gone before its screenshot is only missing from the pictures.
  shot() {
    if window_step screenshot "$work/screenshots/$1.png"; then say "screenshot $work/screenshots/$1.png"; fi
  }
  window_step start-page || { echo "demo: the installer's start page did not appear" >&2; exit 1; }
  sleep 0.5 # the start page shows its controls after the next pass of the logic loop
  shot 01-start-page

  window_step accept "$language" || { echo "demo: ticking the consent was not reported" >&2; exit 1; }
  shot 02-start-page-ready

  window_step install || { echo "demo: pressing Install was not reported" >&2; exit 1; }
  wait_for 30 log_has "download started" || { echo "demo: no download started" >&2; exit 1; }
  sleep 1
  shot 03-progress-page
  if wait_for 120 log_has "All products downloaded"; then
    shot 04-wait-page
  fi
  wait "$installer_pid" || exit_code=$?
fi

# ---- what happened ----
# The started products run on their own; give them a moment to write their lines.
product_lines() { [ "$(wc -l <"$product_log" 2>/dev/null || echo 0)" -ge ${#products[@]} ]; }
[ "$exit_code" -ne 0 ] || wait_for 10 product_lines || true
echo
say "the installer exited with code $exit_code"
say "installed products in $install_root:"
for id in "${products[@]}"; do
  if [ -x "$install_root/$id/$id" ]; then echo "    $install_root/$id"; else echo "    $id: not installed"; fi
done
say "products started (their log $product_log):"
sed 's/^/    /' "$product_log" 2>/dev/null || echo "    none"
say "statistics events received by the service ($events):"
sed 's/^/    /' "$events" 2>/dev/null || echo "    none"
say "installer logs: $work/logs"
say "user plists: $work/home/Library/Preferences"
say "product configuration file: $work/home/.config/korvel/products/zentaro-browser/installer.cfg"
if ls "$work/screenshots"/*.png >/dev/null 2>&1; then
  say "screenshots: $work/screenshots"
  if [ -n "$screenshot_copy" ]; then
    mkdir -p "$screenshot_copy"
    cp "$work/screenshots"/*.png "$screenshot_copy/"
    say "screenshots copied to $screenshot_copy"
  fi
fi
say "everything of this run is in $work (remove it with: rm -rf $work)"
exit "$exit_code"
