#!/usr/bin/env bash
# Writes the three release files into dist/ and checks the Debian packages with lintian:
#   kilnserv_<version>_<arch>.deb      kilnserv from build/, its fpc link, its settings file, the
#                                      compile log's rotation and web server confs
#   kiln_<version>_<arch>.deb          the Linux kiln from build/ in /usr/bin, its manual page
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

# The Depends of the program $2 in the tree $1 of package $3: the packages of the libraries it
# links, at the versions their symbols need. dpkg-shlibdeps reads them from the libraries'
# packages, and looks for the tree where a Debian source tree keeps it: debian/$3.
shlib_depends() {
  local root=$1 program=$2 package=$3 source=$stage/source-$3
  mkdir -p "$source/debian"
  ln -sfn "$root" "$source/debian/$package"
  printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$source/debian/control"
  (cd "$source" && dpkg-shlibdeps -O "debian/$package/$program") | sed -n 's/^shlibs:Depends=//p'
}

# The changelog of package $1 into its documentation folder $2.
deb_changelog() {
  {
    printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$1" "$version" "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$epoch")"
  } | gzip -9n >"$2/changelog.gz"
}

# The checksums of the files a package tree $1 places.
deb_md5sums() {
  (cd "$1" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$1/DEBIAN/md5sums"
}

# The head of package $1's control file, for its tree $2: the fields every package of ours fills alike.
deb_control_head() {
  cat <<CONTROL
Package: $1
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$2" | cut -f1)
CONTROL
}

# Builds the package tree $1 into $2 and names it.
deb_build() {
  dpkg-deb --root-owner-group -Zxz --build "$1" "$2" >/dev/null
  echo "$2"
}

kilnserv_tree() {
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
  deb_changelog kilnserv "$doc"
}

kilnserv_control() {
  local root=$1
  install -d "$root/DEBIAN"
  install -m 755 packaging/debian/postinst "$root/DEBIAN/postinst"
  install -m 755 packaging/debian/postrm "$root/DEBIAN/postrm"
  (cd "$root" && find etc -type f | sed 's|^|/|' | sort) >"$root/DEBIAN/conffiles"
  deb_md5sums "$root"
  {
    deb_control_head kilnserv "$root"
    cat <<CONTROL
Depends: libc6 (>= $(libc_version build/server/compile/kilnserv)), fp-compiler, bubblewrap
Suggests: apache2 | lighttpd | fcgiwrap, lcl-utils, lcl-units-2.2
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
  } >"$root/DEBIAN/control"
}

kiln_tree() {
  local root=$1 doc=$1/usr/share/doc/kiln
  install -d "$root/usr/bin" "$root/usr/share/man/man1" "$doc"
  install -m 755 -s build/client/cli/kiln "$root/usr/bin/kiln"
  sed "s/@VERSION@/$version/; s/@DATE@/$(date -u -d "@$epoch" +%Y-%m-%d)/" packaging/kiln/kiln.1 |
    gzip -9n >"$root/usr/share/man/man1/kiln.1.gz"
  install -m 644 packaging/kiln/copyright "$doc/copyright"
  install -m 644 docs/editors.md "$doc/editors.md"
  gzip -9n "$doc/editors.md"
  deb_changelog kiln "$doc"
}

kiln_control() {
  local root=$1
  install -d "$root/DEBIAN"
  deb_md5sums "$root"
  {
    deb_control_head kiln "$root"
    cat <<CONTROL
Depends: $(shlib_depends "$root" usr/bin/kiln kiln)
Section: devel
Priority: optional
Description: compile programs on a remote web server from a console
 kiln posts a compile request to kilnserv, a CGI program on a Linux web
 server, which runs the Free Pascal compiler on sources that lie on that
 server; kiln prints the compiler's output as it comes and ends with the
 compiler's exit status, so that it serves an editor's build command.
 .
 The server and the path of kilnserv come from the command line or from
 ~/.config/kiln/kiln.cfg, whose further lines can map the local folder of a
 share to the server's: see kiln(1).
CONTROL
  } >"$root/DEBIAN/control"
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

kilnserv_tree "$stage/kilnserv"
kilnserv_control "$stage/kilnserv"
deb_build "$stage/kilnserv" "dist/kilnserv_${version}_$arch.deb"
kiln_tree "$stage/kiln"
kiln_control "$stage/kiln"
deb_build "$stage/kiln" "dist/kiln_${version}_$arch.deb"
windows_zip
lintian --fail-on error "dist/kilnserv_${version}_$arch.deb" "dist/kiln_${version}_$arch.deb"
