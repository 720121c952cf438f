#!/usr/bin/env bash
# Runs the x86-64 Windows test programs of a mingw build folder under wine64:
# the programs labelled "display" (those that open real windows) inside a
# virtual X display, the rest under wine's default driver.  The prefix lives
# in the build folder; winedbg's crash dialog is turned off there, since under
# a display it would wait for a click on every crash a test provokes.
# Usage: scripts/wine-tests.sh <build folder> [extra ctest arguments]
#   (e.g. -j 4: test programs run at a time; -R REGEX: only those that match)
set -euo pipefail
usage() { sed -n '7,8s/^# \{0,1\}//p' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  '' | -*) echo "wine-tests: the build folder comes first" >&2; usage >&2; exit 2 ;;
esac
build=$1
shift
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "wine-tests: '$build' is not a build folder with tests (it has no CTestTestfile.cmake)" >&2
  exit 2
fi
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Programs under wine run several times slower, and in CI beside a build: the
# tests' deadlines stretch as in the sanitized builds, unless the caller set a
# scale.
export YZ_TEST_TIME_SCALE=${YZ_TEST_TIME_SCALE:-3}
[ "${build:0:1}" = / ] && export WINEPREFIX=$build/wineprefix
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w 2>/dev/null || true
# The wineserver and wine's own services (started with the first program)
# inherit that program's output; ctest waits for the end of a test's output,
# so the program that started them would last as long as they do.  They are
# started here, away from any test, and stay until the run ends.
warm_up='/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
true'
# wine itself now and then fails to start a program.  Such a failure is
# wine's, not the test's: the program printed no GoogleTest banner.  Only
# those are run once more, each named; a program that started and then
# failed, timed out or hung after passing fails the step without a retry.
# Natively nothing is repeated.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# failures <junit file>: for each failed test of a run "unstarted <name>",
# "ended <name>" (all its tests passed, then it did not end in time) or
# "started <name>"; "notrun <name>" for a test left out because one it needs
# failed.
failures() {
  python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") == "notrun":
        print("notrun", case.get("name"))
    elif case.get("status") == "fail":
        out = case.findtext("system-out") or ""
        if "[==========] Running" not in out:
            kind = "unstarted"
        elif "[  PASSED  ]" in out and "[  FAILED  ]" not in out:
            kind = "ended"
        else:
            kind = "started"
        print(kind, case.get("name"))
PY
}
# run_tests <name> <command...>: runs ctest (the command, ending in its own
# arguments), then each failed program that never started once more.
run_tests() {
  local name=$1 rc=0 failed=0 kind test found=0
  shift
  "$@" --output-junit "$work/$name.xml" || rc=$?
  [ "$rc" -eq 0 ] && return 0
  [ -s "$work/$name.xml" ] || return "$rc"
  while read -r kind test; do
    found=1
    if [ "$kind" = ended ]; then
      echo "wine-tests: $test passed its tests but did not end: not run again"
      failed=1
      continue
    fi
    if [ "$kind" = started ]; then
      echo "wine-tests: $test failed after it started: not run again"
      failed=1
      continue
    fi
    if [ "$kind" = notrun ]; then
      echo "wine-tests: $test was not run (a test it needs failed): running it once more"
    else
      echo "wine-tests: $test did not start under wine (no test ran): running it once more"
    fi
    if "$@" -R "^${test//./\\.}\$" --output-junit "$work/$name.again.xml"; then
      echo "wine-tests: $test passed when run again"
    else
      echo "wine-tests: $test failed again"
      failed=1
    fi
  done < <(failures "$work/$name.xml")
  # A failing run without a failed test (no tests found, a bad argument) fails.
  [ "$found" -eq 1 ] || return "$rc"
  return "$failed"
}
status=0
bash -c "$warm_up"
run_tests plain ctest --test-dir "$build" --output-on-failure -LE display "$@" || status=$?
/usr/lib/wine/wineserver -k 2>/dev/null || true
# The listing is read whole first: grep -q ending early would break the pipe
# and, under pipefail, skip the display tests without a word.
listing=$(ctest --test-dir "$build" -N -L display 2>/dev/null || true)
if grep -q 'Test *#' <<<"$listing"; then
  # The display tests share one X server and one wineserver for their run.
  run_tests display xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c "$warm_up"'; exec ctest "$@"' ctest --test-dir "$build" --output-on-failure -L display "$@" \
    || status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
fi
exit $status
