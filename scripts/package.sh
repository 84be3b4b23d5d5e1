#!/usr/bin/env bash
# Writes the two release files into dist/ and checks the Debian package with lintian:
#   kilnserv_<version>_<arch>.deb      kilnserv from build/, its fpc link, its settings file, the
#                                      compile log's rotation and web server confs
#   kiln-<version>-windows-x86_64.zip  kiln.exe from build-win/, an example kiln.cfg, a readme
# The version is the CMake project's. Usage: package.sh (after `make` and `make windows`).
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
arch=$(dpkg --print-architecture)
maintainer="kiln maintainers <maintainers@users.noreply.c-seed-716e4164.example>"
# The release date is the last commit's, so that the same tree gives the same files.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
epoch=$SOURCE_DATE_EPOCH
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p dist

# The highest glibc symbol version the program needs is the libc it depends on.
libc_version() {
  objdump -T "$1" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1
}

deb_tree() {
  local root=$1 doc=$1/usr/share/doc/kilnserv
  install -d "$root/usr/lib/kilnserv" "$root/etc/apache2/conf-available" \
    "$root/etc/lighttpd/conf-available" "$root/etc/nginx/snippets" "$doc" \
    "$root/usr/share/lintian/overrides" "$root/usr/lib/tmpfiles.d"
  # A folder of its own, not Debian's shared CGI folder: only the web server
  # configurations below map a URL to kilnserv, and none to the compiler link.
  install -m 755 -s build/server/compile/kilnserv "$root/usr/lib/kilnserv/kilnserv"
  ln -s ../../bin/fpc "$root/usr/lib/kilnserv/fpc"
  install -m 644 packaging/kilnserv/kilnserv.conf "$root/etc/kilnserv.conf"
  install -D -m 644 packaging/kilnserv/logrotate "$root/etc/logrotate.d/kilnserv"
  install -m 644 packaging/apache2/kiln.conf "$root/etc/apache2/conf-available/kiln.conf"
  install -m 644 packaging/lighttpd/50-kiln.conf "$root/etc/lighttpd/conf-available/50-kiln.conf"
  install -m 644 packaging/nginx/kiln.conf "$root/etc/nginx/snippets/kiln.conf"
  install -m 644 packaging/debian/tmpfiles.conf "$root/usr/lib/tmpfiles.d/kilnserv.conf"
  install -m 644 packaging/debian/copyright "$doc/copyright"
  install -m 644 packaging/debian/lintian-overrides "$root/usr/share/lintian/overrides/kilnserv"
  install -m 644 docs/deploy.md "$doc/deploy.md"
  gzip -9n "$doc/deploy.md"
  {
    printf 'kilnserv (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$version" "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$epoch")"
  } | gzip -9n >"$doc/changelog.gz"
}

deb_control() {
  local root=$1
  install -d "$root/DEBIAN"
  install -m 755 packaging/debian/postinst "$root/DEBIAN/postinst"
  install -m 755 packaging/debian/postrm "$root/DEBIAN/postrm"
  (cd "$root" && find etc -type f | sed 's|^|/|' | sort) >"$root/DEBIAN/conffiles"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  cat >"$root/DEBIAN/control" <<CONTROL
Package: kilnserv
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: libc6 (>= $(libc_version build/server/compile/kilnserv)), fp-compiler, bubblewrap
Suggests: apache2 | lighttpd | fcgiwrap
Section: devel
Priority: optional
Description: compile programs on this web server for remote kiln clients
 kilnserv is a CGI program: the web server starts it for each compile request
 that the kiln console client (for Windows and Linux) posts. It runs the Free
 Pascal compiler on sources that already lie on the server, with the arguments
 the request carries, confined by bubblewrap, and sends the compiler's output
 back as the page.
 .
 The package installs kilnserv in /usr/lib/kilnserv/, its settings in
 /etc/kilnserv.conf, its compile log in /var/log/kilnserv/, and configurations
 for Apache (a2enconf kiln), lighttpd (lighty-enable-mod kiln) and nginx with
 fcgiwrap (include snippets/kiln.conf). Each of them lets only this machine
 compile until a login over HTTPS is put in its place; the projects to compile
 go in folders below /srv/kiln/src.
CONTROL
}

windows_zip() {
  local top="kiln-$version-windows-x86_64"
  mkdir -p "$stage/$top"
  install -m 644 build-win/client/cli/kiln.exe "$stage/$top/kiln.exe"
  sed 's/$/\r/' packaging/windows/kiln.cfg >"$stage/$top/kiln.cfg"
  sed "s/@VERSION@/$version/; s/\$/\r/" packaging/windows/README.txt >"$stage/$top/README.txt"
  rm -f "dist/$top.zip"
  (cd "$stage" && cmake -E tar cf "$OLDPWD/dist/$top.zip" --format=zip --mtime="$(date -u -d "@$epoch" "+%Y-%m-%d %H:%M:%S UTC")" "$top")
  echo "dist/$top.zip"
}

deb_tree "$stage/deb"
deb_control "$stage/deb"
deb="dist/kilnserv_${version}_$arch.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage/deb" "$deb" >/dev/null
echo "$deb"
windows_zip
lintian --fail-on error "$deb"
