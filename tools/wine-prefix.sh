#!/bin/sh
# Creates (once) a headless 64-bit Wine prefix under a folder, keeps its wineserver running, and
# prints the environment to use it:
#     eval "$(tools/wine-prefix.sh /tmp/hv-wine)"
# Windows then need no display (null graphics driver), and Wine writes nothing outside the folder.
# Running it again reuses the prefix. Stop the server (and every program in the prefix) with
# `wineserver -k` when done.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 <folder>" >&2
    exit 2
fi
mkdir -p "$1"
root=$(cd "$1" && pwd)

WINEPREFIX="$root/prefix"
WINEARCH=win64
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
HOME="$root/home"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES HOME
mkdir -p "$HOME"

ready="$WINEPREFIX/.hv-headless-ready"
if [ ! -f "$ready" ]; then
    echo "wine-prefix: creating $WINEPREFIX" >&2
    wine wineboot -i >&2 2>/dev/null
    wineserver -w
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >&2 2>/dev/null
    # The driver setting takes effect with the next server.
    wineserver -k 2>/dev/null || true
    wineserver -w
    touch "$ready"
fi

# A persistent server: each Wine process then starts in a fraction of a second. The first Wine
# process of a server starts the prefix's system processes, and the first window its desktop
# process; they live as long as the server. Start them here with no inherited output, or they would
# keep a caller's pipe (ctest's, a test's) open after the program that started them has ended.
wineserver -p 2>/dev/null || true
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true

# Wine closes the desktop process a few seconds after the last program on it has ended, and the
# next program that uses windows then waits about a second for a new one. A keeper that waits
# forever on an empty FIFO holds the desktop until the server is stopped.
keeper_pid="$root/desktop-keeper.pid"
if ! { [ -f "$keeper_pid" ] && kill -0 "$(cat "$keeper_pid")" 2>/dev/null; }; then
    keeper_fifo="$root/desktop-keeper.fifo"
    [ -p "$keeper_fifo" ] || mkfifo "$keeper_fifo"
    setsid wine cmd /c pause <>"$keeper_fifo" >/dev/null 2>&1 &
    echo $! >"$keeper_pid"
fi

cat <<ENV
export WINEPREFIX='$WINEPREFIX'
export WINEARCH='$WINEARCH'
export WINEDEBUG='$WINEDEBUG'
export WINEDLLOVERRIDES='$WINEDLLOVERRIDES'
export HOME='$HOME'
ENV
