# Sourced by the session scripts: the build folder that comes first on their
# command line, and their --help.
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
