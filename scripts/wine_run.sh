#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix WINEPREFIX names (the
# build's own), made on first use.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix to use}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
# Made on first use, one at a time however many tests start at once, and set
# as Windows 10 sets DpiScalingVer: with it, Wine leaves each program's DPI
# awareness to the program, as Windows does (without it, Wine declares every
# program per-monitor aware itself). A prefix made before that setting
# existed gets it too.
if [ ! -f "$WINEPREFIX/.kadrova-prefix" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.lock" sh -c '[ -f "$WINEPREFIX/.kadrova-prefix" ] || {
    { [ -f "$WINEPREFIX/system.reg" ] || wineboot -i; } &&
    wine reg add "HKCU\\Control Panel\\Desktop" /v DpiScalingVer /t REG_DWORD /d 0x1018 /f &&
    wineserver -w && touch "$WINEPREFIX/.kadrova-prefix"; }' > /dev/null 2>&1
fi
# A program that reaches the prefix's wineserver just as it exits (it does
# so a few seconds after its last program ended) is cut off before it runs:
# "wine client error:0: recvmsg: Connection reset by peer". Only then is it
# started again, once that server is gone. The test programs name
# themselves on their first line (WINE_RUN_SPEAKS, set by the build): one
# that fails without a word never reached its main, and is started again
# too, saying so.
errors=$(mktemp)
said=$(mktemp)
trap 'rm -f "$errors" "$said"' EXIT
for attempt in 1 2 3; do
  [ "$attempt" -eq 1 ] || { sleep 1; echo "wine_run.sh: started again (attempt $attempt, $why)" >&2; }
  status=0
  wine "$@" > "$said" 2> "$errors" || status=$?
  cat "$said"
  cat "$errors" >&2
  [ "$status" -ne 0 ] || break
  if grep -q '^wine client error:.*Connection reset by peer' "$errors"; then
    why="the wineserver went away"
  elif [ -n "${WINE_RUN_SPEAKS:-}" ] && [ ! -s "$said" ] && [ ! -s "$errors" ]; then
    why="status $status without a word"
  else
    break
  fi
done
exit "$status"
