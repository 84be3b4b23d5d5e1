#!/usr/bin/env bash
# The main job end to end: a private Apache on 127.0.0.1 serves kilnserv, and kiln
# compiles the samples of examples/, a project in the site's source folder, then runs them; last, two
# requests that the sandbox and the source check stop.
set -euo pipefail
cd "$(dirname "$0")/.."

kiln=build/client/cli/kiln
kilnserv=build/server/compile/kilnserv
site=$(mktemp -d /tmp/kiln-demo.XXXXXX)
port=$(scripts/free-port.sh)

cleanup() {
  scripts/site.sh stop "$site"
  rm -rf "$site"
}
trap cleanup EXIT

scripts/site.sh start apache "$site" "$port" "$kilnserv"
cp -r examples "$site/src/"
if [ "$(id -u)" -eq 0 ]; then chown -R www-data:www-data "$site/src/examples"; fi
echo "Apache serves kilnserv at http://127.0.0.1:$port/cgi-bin/kiln/kilnserv (site: $site)"
echo "Each compile runs in a bubblewrap sandbox: it may write only its project, here $site/src/examples."

compile() {
  local source="$site/src/examples/$1"
  echo
  echo "== kiln ==127.0.0.1:$port ==/cgi-bin/kiln/kilnserv $source -FE$(dirname "$source")"
  local status=0
  "$kiln" "==127.0.0.1:$port" ==/cgi-bin/kiln/kilnserv "$source" "-FE$(dirname "$source")" || status=$?
  echo "== kiln ended with exit status $status"
  return "$status"
}

run() {
  echo "== running the compiled program $1:"
  "$site/src/examples/$1"
}

compile hello/hello.pas && run hello/hello
compile unit/greet.pas && run unit/greet
compile broken/broken.pas || echo "== (the broken sample fails to compile on purpose)"

echo
echo "== the sandbox at work: asking fpc to read /etc/passwd as its option file finds no such file"
"$kiln" "==127.0.0.1:$port" ==/cgi-bin/kiln/kilnserv "$site/src/examples/hello/hello.pas" @/etc/passwd || true
echo "== and a file outside the source folders is refused before anything runs"
"$kiln" "==127.0.0.1:$port" ==/cgi-bin/kiln/kilnserv /etc/passwd || true
