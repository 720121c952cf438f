#!/usr/bin/env bash
# Runs the x86-64 Windows test programs of a mingw build folder under wine64:
# the programs labelled "display" (those that open real windows) inside a
# virtual X display, the rest under wine's default driver.  The prefix lives
# in the build folder; winedbg's crash dialog is turned off there, since under
# a display it would wait for a click on every crash a test provokes.
# Usage: scripts/wine-tests.sh <build folder> [extra ctest arguments]
set -euo pipefail
build=${1:?usage: wine-tests.sh <build folder> [ctest arguments]}
shift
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
# wine itself now and then fails a process start or loses a loopback
# connection of a busy program ("Internal error" from CreateProcess): a
# program that fails is run once more, and fails the step only if it fails
# again.  Natively nothing is repeated.
status=0
repeat=(--repeat until-pass:2)
bash -c "$warm_up"
ctest --test-dir "$build" --output-on-failure "${repeat[@]}" -LE display "$@" || status=$?
/usr/lib/wine/wineserver -k 2>/dev/null || true
# The listing is read whole first: grep -q ending early would break the pipe
# and, under pipefail, skip the display tests without a word.
listing=$(ctest --test-dir "$build" -N -L display 2>/dev/null || true)
if grep -q 'Test *#' <<<"$listing"; then
  # The display tests share one X server and one wineserver for their run.
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c "$warm_up"'; exec ctest "$@"' ctest --test-dir "$build" --output-on-failure "${repeat[@]}" -L display "$@" \
    || status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
fi
exit $status
