# Sourced by the job scripts. showCommand LABEL COMMAND... says a command on standard error (the
# job's log), quoted so that the job can be rerun by hand.
showCommand() {
  printf '%s' "$1" >&2
  shift
  printf ' %q' "$@" >&2
  echo >&2
}
