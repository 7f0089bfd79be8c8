#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already present are left alone. As root, or through sudo.
# Debian starts the Prosody, ejabberd, PostgreSQL and coturn services it installs; the
# tests and the demo run private ones on other ports and need none of them. Of those this
# run installed, it asks before it stops them (on a terminal); with CI=true it stops them
# without asking; otherwise it leaves them running and says how to stop them.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev libnice-dev libexpat1-dev libssl-dev openssl
  libprotobuf-dev protobuf-compiler
  libvpx-dev zlib1g-dev libyuv-dev
  libx11-dev libxcb1-dev libxcb-shm0-dev libxcb-xtest0-dev libxcb-xinput-dev libxcb-xfixes0-dev libxcb-damage0-dev
  libxcb-randr0-dev
  libgtk-3-dev
  libxi-dev libxtst-dev
  libsqlite3-dev sqlite3 libjson-glib-dev libpq-dev postgresql erlang-p1-pgsql
  prosody lua5.4 ejabberd erlang-p1-oauth2 xvfb x11-utils x11-xkb-utils x11-xserver-utils xinput
  xclip procps
  coturn nftables vde2 iproute2
  openbox fonts-dejavu-core
  libsoup-3.0-dev chromium chromium-driver nodejs
  xterm tigervnc-scraping-server
  libwayland-dev wayland-protocols libxkbcommon-dev libpipewire-0.3-dev libspa-0.2-dev
  libgtk-layer-shell-dev librust-wayland-protocols-dev plasma-wayland-protocols
  mutter sway pipewire pipewire-bin wireplumber dbus-daemon dbus-bin foot grim
  xdg-desktop-portal xdg-desktop-portal-gnome
  gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-base
  imagemagick
  debhelper dpkg-dev lintian mmdebstrap help2man
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The host page's browser tests drive Chromium through playwright-core, installed from the
# lock file (never a browser download of its own).
install_node_modules() {
  local dir=tests/plugin
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
     ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.zv-installed-lock"; then
    echo "install-deps: npm ci in $dir"
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error
    cp "$dir/package-lock.json" "$dir/node_modules/.zv-installed-lock"
  fi
}
cd "$(dirname "$0")/.."

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  install_node_modules
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
# Services Debian started for packages this run installed. Running services that were
# there before are the machine's, and left alone.
services=()
for service in prosody ejabberd postgresql coturn; do
  case " ${missing[*]} " in *" $service "*) ;; *) continue ;; esac
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$service" 2>/dev/null; then
    services+=("$service")
  elif [ -x "/etc/init.d/$service" ] && "/etc/init.d/$service" status >/dev/null 2>&1; then
    services+=("$service")
  fi
done
stop_services() {
  local service
  for service in "$@"; do
    if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$service" 2>/dev/null; then
      $SUDO systemctl stop "$service" || true
    elif [ -x "/etc/init.d/$service" ]; then
      $SUDO "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    fi
  done
}
if [ ${#services[@]} -gt 0 ]; then
  echo "install-deps: Debian started ${services[*]} for the packages just installed;" \
       "the tests and the demo run their own on other ports and need none of them"
  answer=""
  if [ "${CI:-}" = true ]; then
    answer=y
    echo "install-deps: CI=true: stopping ${services[*]}"
  elif [ -t 0 ]; then
    read -r -p "install-deps: stop ${services[*]} now? [y/N] " answer || answer=""
  fi
  case "$answer" in
    y|Y|yes) stop_services "${services[@]}" ;;
    *) echo "install-deps: left running: ${services[*]} (stop them with: sudo systemctl stop ${services[*]})" ;;
  esac
fi
# Debian's nodejs leaves npm to a package of its own; some nodejs builds carry it.
if ! command -v npm >/dev/null 2>&1; then $SUDO apt-get install -y -q --no-install-recommends npm; fi
install_node_modules
