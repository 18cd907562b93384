#!/usr/bin/env bash
# Runs a Windows program of the windows preset under Wine, the way the tests
# do: .ci/wine.sh build/windows/Veerix.exe 30 in.bmp out.bmp -m1
#
# The prefix (Wine's registry and C: drive) stays in the build tree,
# build/windows/wineprefix unless VEERIX_WINEPREFIX names another; Wine's own
# messages stay off standard error. Unix words reach the program as UTF-16,
# converted from UTF-8. Only this prefix is touched: no binfmt handler,
# nothing in ~/.wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${VEERIX_WINEPREFIX:-$root/build/windows/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko installer when Wine makes a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
for wine in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  [ -n "$wine" ] && [ -x "$wine" ] && exec "$wine" "$@"
done
echo "wine.sh: no Wine found (Debian: wine, wine64)" >&2
exit 127
