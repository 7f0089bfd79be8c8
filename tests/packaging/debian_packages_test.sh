#!/usr/bin/env bash
# DebianPackages: the packages as a user gets them.
#
#   debian_packages_test.sh SOURCE_DIR BUILD_DIR
#
# 1. Builds zevodederi-host, -client and -directory with dpkg-buildpackage from debian/,
#    out of BUILD_DIR (the suite's own build, so nothing is compiled again).
# 2. Runs lintian over them: any error fails.
# 3. Installs them with dpkg into a clean Debian 12 root made by mmdebstrap from Debian's
#    packages (only what the packages depend on), kept as a tarball in
#    ${XDG_CACHE_HOME:-~/.cache}/zevodederi/ for the next run with the same dependencies.
# 4. Runs a visit there, as two ordinary users of that root, against the installed programs
#    alone (the build tree is not in the root): "alice" runs the directory bot and the host
#    (the container loading /usr/lib/zevodederi's module and serving /usr/share's page),
#    "bob" the client, headless; each program takes its settings from the user's
#    ~/.config/zevodederi/*.conf. What a visit meets but is not ours stays outside, on
#    loopback: the XMPP server (Prosody), the desktop being shared (Xvfb, openbox, an
#    xterm) and the user's browser (Chromium, through the page driver). The checks are the
#    demo's: the line the helper typed reached the host's xterm, and the client's last
#    picture equals the host's screen.
#
# Needs root (to install into the root and enter it). Outside CI, without root, it says so
# and exits 77 (skipped); with CI=true it fails. Prints how long each step took.
set -euo pipefail
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"

fail() { echo "DebianPackages: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && fail "needs root to install the packages into a root (CI runs as root)"
  echo "DebianPackages: skipped: needs root to install the packages into a root"
  exit 77
fi
for tool in dpkg-buildpackage lintian mmdebstrap help2man prosody Xvfb node compare import; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work="$(mktemp -d /var/tmp/zv-debian-packages.XXXXXX)"
chmod 755 "$work"
root="$work/root"
pids=()
prosody_dir=""
cleanup() {
  set +e
  zv_close_page
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$prosody_dir" ] && "$src/deploy/prosody/stop.sh" "$prosody_dir" >/dev/null 2>&1
  for mount in "$root/tmp/.X11-unix" "$root/proc"; do
    mountpoint -q "$mount" 2>/dev/null && umount "$mount"
  done
  if [ -n "${ZV_KEEP_ROOT:-}" ]; then echo "DebianPackages: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
. "$src/scripts/lib/visit.sh"

step_start=$(date +%s.%N)
step() {
  local now
  now=$(date +%s.%N)
  awk -v what="$1" -v a="$step_start" -v b="$now" 'BEGIN { printf "DebianPackages: %-44s %6.1f s\n", what, b - a }'
  step_start=$now
}

# 1. The packages, from the suite's build.
mkdir "$work/src"
cp -a "$src/debian" "$work/src/"
( cd "$work/src" &&
  ZV_BUILD_DIR="$build" DEB_BUILD_OPTIONS="noddebs nocheck parallel=$(nproc)" \
    dpkg-buildpackage -us -uc -b ) >"$work/dpkg-buildpackage.log" 2>&1 ||
  { tail -n 30 "$work/dpkg-buildpackage.log" >&2; fail "dpkg-buildpackage failed"; }
debs=("$work"/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected 3 packages, got: ${debs[*]}"
step "dpkg-buildpackage (from the suite's build)"

# 2. lintian: errors fail; the rest is shown.
lintian --tag-display-limit 0 "$work"/*.changes >"$work/lintian.log" 2>&1 || true
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  lintian: /' || true
errors=$(grep -c '^E: ' "$work/lintian.log" || true)
warnings=$(grep -c '^W: ' "$work/lintian.log" || true)
echo "DebianPackages: lintian: $errors errors, $warnings warnings"
[ "$errors" -eq 0 ] || fail "lintian found errors"
step "lintian"

# 3. A clean root with the packages' dependencies, cached by their list.
mapfile -t depends < <(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; done |
  tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep -v '^$' | sort -u)
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources="deb http://deb.debian.org/debian bookworm main"
key=$(printf '%s\n' "${depends[@]}" "$sources" | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zevodederi"
tarball="$cache/debian-root-$key.tar"
if [ ! -f "$tarball" ]; then
  mkdir -p "$cache"
  partial="$cache/partial-$key.tar"  # mmdebstrap makes a tarball of a name ending .tar
  # Documentation and translations are left out: nothing here reads them, and they are a
  # third of the root.
  mmdebstrap --variant=apt --include="$(IFS=,; echo "${depends[*]}")" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    --dpkgopt='path-exclude=/usr/share/man/*' \
    bookworm "$partial" "$sources" >"$work/mmdebstrap.log" 2>&1 ||
    { rm -f "$partial"; tail -n 20 "$work/mmdebstrap.log" >&2; fail "mmdebstrap failed"; }
  mv "$partial" "$tarball"
  # Older roots of other dependency lists are of no more use.
  find "$cache" -name 'debian-root-*.tar' ! -name "debian-root-$key.tar" -delete
  step "mmdebstrap (a new root: nothing cached)"
fi
mkdir "$root"
tar -C "$root" -xf "$tarball"
step "the root unpacked"

# Installed like any package; the man pages this time (the root leaves others out).
mkdir "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
chroot "$root" dpkg --path-include='/usr/share/man/*' -i /tmp/debs/zevodederi-host_0.1_amd64.deb \
  /tmp/debs/zevodederi-client_0.1_amd64.deb /tmp/debs/zevodederi-directory_0.1_amd64.deb \
  >"$work/dpkg.log" 2>&1 || { tail -n 20 "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
for path in /usr/bin/zevodederi-plugin-container /usr/lib/zevodederi/libzevodederi-host-plugin.so \
            /usr/share/zevodederi/web/index.html /usr/bin/zevodederi-client /usr/bin/zevodederi-directory \
            /usr/bin/zevodederi-xmpp-probe /etc/zevodederi/host.conf /etc/zevodederi/client.conf \
            /etc/zevodederi/directory.conf /lib/systemd/system/zevodederi-directory.service \
            /usr/share/applications/zevodederi-host.desktop /usr/share/applications/zevodederi-client.desktop \
            /usr/share/man/man1/zevodederi-client.1.gz /usr/share/man/man1/zevodederi-plugin-container.1.gz \
            /usr/share/man/man1/zevodederi-directory.1.gz /usr/share/man/man1/zevodederi-xmpp-probe.1.gz; do
  [ -e "$root$path" ] || fail "the packages installed no $path"
done
zcat "$root/usr/share/man/man1/zevodederi-client.1.gz" | grep -q 'directory\\-bot\\-jid' ||
  fail "the client's man page does not list its settings keys"
step "dpkg -i of the three packages"

# Two ordinary users, and what the programs need of the system: /proc, the X socket.
for user in alice:1501 bob:1502; do
  name=${user%:*}; id=${user#*:}
  echo "$name:x:$id:$id::/home/$name:/bin/sh" >>"$root/etc/passwd"
  echo "$name:x:$id:" >>"$root/etc/group"
  mkdir -p "$root/home/$name/.config/zevodederi"
done
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
# The command line that runs the rest as USER in the root, with only the environment a
# login would give, into the array "user_argv"; as_user runs it.
user_command() {
  local user="$1"
  shift
  user_argv=(chroot --userspec="$user:$user" "$root" env -i HOME="/home/$user" USER="$user"
             PATH=/usr/bin:/bin DISPLAY="${DISPLAY:-}" "$@")
}
as_user() {
  local user_argv
  user_command "$@"
  "${user_argv[@]}"
}

# The server, outside on loopback, with the directory's component and two accounts.
eval "$("$src/deploy/prosody/start.sh" --component directory --owner-pid $$ |
        grep -E '^PROSODY_[A-Z_]+=[A-Za-z0-9._/:-]+$')"
prosody_dir="$PROSODY_DIR"
for user in host helper; do "$src/deploy/prosody/add-account" "$prosody_dir" "$user" >/dev/null; done
alice="$root/home/alice"
bob="$root/home/bob"
cp "$PROSODY_CA" "$alice/ca.pem"
cp "$PROSODY_CA" "$bob/ca.pem"
cp "$PROSODY_COMPONENT_SECRET_FILE" "$alice/directory.secret"
printf 'oauth2:%s\n' "$("$src/deploy/prosody/issue-token" "$prosody_dir" "host@$PROSODY_DOMAIN" 3600)" >"$alice/host.token"
printf 'oauth2:%s\n' "$("$src/deploy/prosody/issue-token" "$prosody_dir" "helper@$PROSODY_DOMAIN" 3600)" >"$bob/helper.token"

cat >"$alice/.config/zevodederi/directory.conf" <<CONF
server = 127.0.0.1:$PROSODY_COMPONENT_PORT
domain = $PROSODY_COMPONENT
secret-file = ~/directory.secret
db = ~/directory.db
CONF
cat >"$alice/.config/zevodederi/host.conf" <<CONF
xmpp-host = 127.0.0.1
xmpp-port = $PROSODY_PORT
xmpp-ca-file = ~/ca.pem
directory-bot-jid = $PROSODY_COMPONENT
ice-local-addresses = 127.0.0.1
account = host@$PROSODY_DOMAIN
token-file = ~/host.token
CONF
cat >"$bob/.config/zevodederi/client.conf" <<CONF
server = 127.0.0.1:$PROSODY_PORT
jid = helper@$PROSODY_DOMAIN
token-file = ~/helper.token
ca-file = ~/ca.pem
directory-bot-jid = $PROSODY_COMPONENT
CONF
for user in alice:1501 bob:1502; do
  chown -R "${user#*:}:${user#*:}" "$root/home/${user%:*}"
  chmod -R go= "$root/home/${user%:*}"
done
step "users, settings and Prosody"

# The directory bot, as alice, from its settings alone.
# Started as a command, not through a function: a function in the background runs in a
# shell of its own, and stopping that shell at the end would leave the bot running.
user_command alice zevodederi-directory
"${user_argv[@]}" >"$work/directory.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -qF "ready as" "$work/directory.out" && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
grep -qF "ready as" "$work/directory.out" || { cat "$work/directory.out" >&2; fail "the directory bot did not start"; }

# The desktop alice shares, and her host.
mkdir -p "$work/logs"
zv_private_desktop "$work/logs" "$work/desktop" || fail "the desktop did not start"
user_command alice zevodederi-plugin-container
"${user_argv[@]}" >"$work/container.out" 2>"$work/container.err" &
pids+=($!)
url=""
for _ in $(seq 1 200); do
  url="$(grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/' "$work/container.out" 2>/dev/null || true)"
  [ -n "$url" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/container.err" >&2; fail "the installed container did not start"; }
step "directory bot, desktop and host started"

zv_share_on_page "$url" "$work/logs" "$work" || fail "the page gave no access code"
( umask 077; printf '%s\n' "$zv_access_code" >"$bob/code" )
zv_helper_script "$work/typed.txt" >"$bob/script"
chown 1502:1502 "$bob/code" "$bob/script"
as_user bob zevodederi-client --access-code-file /home/bob/code --headless --seconds 8 \
  --script /home/bob/script --snapshot /home/bob/snapshot.png >"$work/client.out" 2>&1 &
client_pid=$!
pids+=("$client_pid")
sleep 5
import -display "$DISPLAY" -window root "$work/host-screen.png"
status=0
wait "$client_pid" || status=$?
sed 's/^/  /' "$work/client.out"
[ "$status" = 0 ] || fail "the installed client failed (exit status $status)"
zv_check_visit "$work/typed.txt" "$bob/snapshot.png" "$work/host-screen.png" || fail "the visit failed its checks"
for log in "$alice/.local/state/zevodederi/zevodederi-plugin-container.log" \
           "$alice/.local/state/zevodederi/zevodederi-directory.log" \
           "$bob/.local/state/zevodederi/zevodederi-client.log"; do
  [ "$(stat -c %a "$log" 2>/dev/null)" = 600 ] || fail "no private log at ${log#$root}"
done
step "the visit and its checks"
echo "DebianPackages: ok: built, lintian-clean of errors, installed, and a visit passed as ordinary users"
