# Sourced by the session scripts: the build folder that comes first on their
# command line, their --help, the options they refuse and their temporary
# folder.
#
# session_build NAME USAGE "$@" prints USAGE and exits 0 for --help or -h;
# otherwise it sets build (the first word, default "build") and bin, and
# exits 2 naming the word when it is not a build folder.  The caller shifts
# the build folder off its arguments afterwards.
session_build() {
  local name=$1 usage=$2
  shift 2
  case "${1-}" in
    -h | --help)
      printf '%s\n' "$usage"
      exit 0
      ;;
  esac
  build=${1:-build}
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "$name: '$build' is not a build folder (it has no CMakeCache.txt): the build folder comes first" \
      "($0 --help shows the usage)" >&2
    exit 2
  fi
  bin=$build/bin
}

# session_refuse NAME "OPTION..." "$@" exits 2 naming the first of the
# trade manager's options in OPTION... that the arguments hold: options that
# would change which session the script runs.
session_refuse() {
  local name=$1 refused=$2 arg option
  shift 2
  for arg in "$@"; do
    for option in $refused; do
      if [ "$arg" = "$option" ]; then
        echo "$name: $option is the script's own choice and cannot be given ($0 --help shows the usage)" >&2
        exit 2
      fi
    done
  done
}

# session_temp makes a fresh temporary folder for the trade manager's run
# (TMPDIR points into it, so the plug-in's copy goes there too) and removes
# it however the script ends: done, failed, interrupted (Ctrl-C, SIGTERM,
# SIGHUP) or with its output closed.  Sets work.
session_temp() {
  work=$(mktemp -d)
  export TMPDIR=$work
  trap 'rm -rf "$work"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 141' PIPE
  trap 'exit 143' TERM
}
