#!/usr/bin/env bash
# Runs a command (as root) in a network namespace of its own, in which the address 10.9.9.9
# is routed but never answers: a connection to it times out after about three seconds (one
# retry of the opening packet instead of six). Ends with status 77 when the system gives no
# such namespace.
# Wine's sockets belong to its wine server, so a wine command needs a server of its own in
# the namespace: with WINEPREFIX set, the command sees that prefix through an overlay whose
# changes are thrown away, less the file that leads to the prefix's running server.
# Usage: silent-network.sh COMMAND...
set -euo pipefail
export PATH="/usr/sbin:/sbin:${PATH:-/usr/bin:/bin}"
unshare --net --mount true 2>/dev/null || exit 77
exec unshare --net --mount bash -c '
  set -euo pipefail
  ip link set lo up
  sysctl -qw net.ipv4.tcp_syn_retries=1
  ip route add 10.9.9.0/24 dev lo
  if [ -n "${WINEPREFIX:-}" ]; then
    changes=$(mktemp -d)
    # The wine server of the namespace names its folder in the overlay.
    trap "[ ! -f \"\$WINEPREFIX/wineserver\" ] || rm -rf \"\${TMPDIR:-/tmp}/\$(cat \"\$WINEPREFIX/wineserver\")\"
          rm -rf \"\$changes\"" EXIT
    mkdir "$changes/upper" "$changes/work"
    mount -t overlay overlay -o "lowerdir=$WINEPREFIX,upperdir=$changes/upper,workdir=$changes/work" "$WINEPREFIX"
    rm -f "$WINEPREFIX/wineserver"
  fi
  "$@"' bash "$@"
