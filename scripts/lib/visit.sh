# Sourced by demo.sh --auto and the DebianPackages test: a visit without a person, on a
# private desktop, and the checks that it happened. The caller keeps the array "pids" of
# what it started (these functions add to it) and stops them at the end.

# A private X desktop (Xvfb, openbox, an xterm named zv-demo) for the host to share;
# exports DISPLAY. Logs in LOGS; the window manager and the terminal live in HOME_DIR.
zv_private_desktop() {
  local logs="$1" home_dir="$2" number=""
  # Xvfb picks a free display number itself and writes it to the pipe.
  exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -br -nolisten tcp 2>"$logs/xvfb.log")
  pids+=($!)
  read -r -t 10 number <&3 || true
  exec 3<&-
  [[ "$number" =~ ^[0-9]+$ ]] || { echo "Xvfb did not start (see $logs/xvfb.log)" >&2; return 1; }
  export DISPLAY=":$number"
  mkdir -p "$home_dir"
  HOME="$home_dir" openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  pids+=($!)
  sleep 0.5
  HOME="$home_dir" xterm -name zv-demo -geometry 90x20+40+40 -bg white -fg black \
    >"$logs/xterm.log" 2>&1 &
  pids+=($!)
}

# A private headless sway (no GPU: the pixman renderer) at 1280x800 with a terminal (foot)
# for the host to share; exports its Wayland session (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, a
# private 0700 folder RUNTIME) and unsets DISPLAY, so that the host shares sway and not an
# X display. sway refuses to run as root: as root it runs in a user namespace (uid 1000
# inside). Logs in LOGS.
zv_private_sway() {
  local logs="$1" runtime="$2" prefix=()
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  cat >"$runtime/sway.config" <<CONFIG
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland disable
default_border none
focus_follows_mouse no
CONFIG
  [ "$(id -u)" = 0 ] && prefix=(unshare --user --map-user=1000 --map-group=1000 --)
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="" SWAYSOCK="$runtime/sway-ipc.sock" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    "${prefix[@]}" sway --config "$runtime/sway.config" >"$logs/sway.log" 2>&1 &
  pids+=($!)
  local i
  for i in $(seq 1 150); do
    [ -S "$runtime/wayland-1" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -S "$runtime/wayland-1" ] || { echo "sway did not start (see $logs/sway.log)" >&2; return 1; }
  export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-1 XDG_SESSION_TYPE=wayland \
         XDG_CURRENT_DESKTOP=sway SWAYSOCK="$runtime/sway-ipc.sock"
  unset DISPLAY
  foot --override=colors.background=ffffff --override=colors.foreground=000000 \
       --override=cursor.blink=no >"$logs/foot.log" 2>&1 &
  pids+=($!)
  sleep 0.5
}

# The host's screen as the desktop itself shows it, into PNG: the X display's root window,
# or the Wayland compositor's output (grim; wlroots compositors).
zv_host_screenshot() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then grim -t png "$1"; else import -display "$DISPLAY" -window root "$1"; fi
}

# The local user presses Share on the page at URL (the address printed by the container)
# in headless Chromium, which stays on the page until zv_close_page; sets zv_access_code
# (not printed: called in this shell, so that the driver stays ours). Chromium's profile
# goes in PRIVATE.
zv_share_on_page() {
  local url="$1" logs="$2" private="$3" root answer=""
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  coproc PAGE { TMPDIR="$private" exec node "$root/tests/client/host_page_driver.mjs" 2>"$logs/page.log"; }
  pids+=("$PAGE_PID")
  zv_page_in="${PAGE[1]}"
  echo "$url" >&"${PAGE[1]}"  # its secret stays off the command line
  read -r -t 60 answer <&"${PAGE[0]}" || true
  [ "$answer" = ready ] || { echo "the host page did not open in Chromium (see $logs/page.log)" >&2; return 1; }
  echo share >&"${PAGE[1]}"
  read -r -t 60 answer <&"${PAGE[0]}" || true
  [[ "$answer" =~ ^code\ ([0-9]+)$ ]] || { echo "the page gave no access code: $answer" >&2; return 1; }
  zv_access_code="${BASH_REMATCH[1]}"
}

# Ends the page driver (it stops at the end of its input).
zv_close_page() { [ -n "${zv_page_in:-}" ] && eval "exec ${zv_page_in}>&-"; zv_page_in=""; }

# The helper's input: click into the terminal, type a command that writes TYPED, run it.
zv_helper_script() {
  cat <<SCRIPT
# Click into the terminal, type a command, run it.
0 move 200 120
100 click left
400 type echo typed by the helper | tee $1
600 key Enter
SCRIPT
}

# After the client ran: the line reached the host's terminal (TYPED), and the client's last
# picture (SNAPSHOT) equals the host's screen (SCREEN, taken while the helper watched).
zv_check_visit() {
  local typed="$1" snapshot="$2" screen="$3" differing
  grep -qx "typed by the helper" "$typed" 2>/dev/null \
    || { echo "the line the client typed did not reach the host's terminal" >&2; return 1; }
  differing="$(compare -metric AE "$snapshot" "$screen" null: 2>&1 || true)"
  [ "$differing" = 0 ] \
    || { echo "the client's snapshot differs from the host's screen in $differing pixels ($snapshot, $screen)" >&2; return 1; }
}
