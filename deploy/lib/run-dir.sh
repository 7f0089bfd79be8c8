# Sourced by the start scripts: the folder a server runs in.
#
#   prepare_run_dir NAME
#
# Uses $dir when the caller was given one (made if missing), else makes a new temporary
# folder zv-NAME.XXXXXX that is removed again if the script exits before setting
# started=1, so a start that fails part-way leaves nothing behind. Leaves $dir absolute
# and refuses a path with characters the servers' configuration files would need quoted.
prepare_run_dir() {
  started=""
  if [ -z "$dir" ]; then
    dir="$(mktemp -d "${TMPDIR:-/tmp}/zv-$1.XXXXXX")"
    trap '[ "$started" = 1 ] || rm -rf -- "$dir"' EXIT
  else
    mkdir -p "$dir"
  fi
  dir="$(cd "$dir" && pwd)"
  [[ "$dir" =~ ^[A-Za-z0-9._/-]+$ ]] || die "directory path '$dir' has unusual characters"
}
