#!/usr/bin/env bash
# Installs the Debian packages that the named needs ask for (build, windows, test, fuzz, demo,
# bench, package): as root with apt-get; otherwise it names the missing packages and stops.
#
#   scripts/install-deps.sh NEED...
#
# Each line of the table below gives one need and packages for it, with why; a need may have
# several lines, and a new tool is one more line.
set -euo pipefail

table() {
  cat <<'TABLE'
build    cmake g++                    # the Linux build of kiln and kilnserv
build    libssl-dev ca-certificates   # kiln's HTTPS on Linux, and the roots it trusts
build    libseccomp-dev               # the system call filter of kilnserv's sandbox, made at build time
windows  g++-mingw-w64-x86-64-posix   # kiln.exe
windows  mingw-w64-x86-64-dev         # libsecur32.a, libcrypt32.a: kiln.exe's HTTPS (Schannel)
fuzz     clang libclang-rt-14-dev     # the fuzz targets
fuzz     libseccomp-dev               # the fuzz build makes kilnserv's sandbox filter too
test     libgtest-dev                 # the unit and process tests
test     libssl-dev                   # kiln's HTTPS and the TLS test peers
test     wine wine64                  # running kiln.exe in the tests
test     fp-compiler                  # the compiler kilnserv runs end to end
test     bubblewrap                   # the sandbox kilnserv runs the compiler in
test     libseccomp-dev               # the builds that make test runs make the sandbox's filter
test     apache2 lighttpd curl        # the web servers and the peer of the end-to-end tests
test     lighttpd-mod-openssl         # lighttpd's HTTPS, as the deploy guide's recipe serves the package
test     libapache2-mod-php           # PHP pages and .htaccess files beside kilnserv in the attack tests
test     openssl                      # throw-away certificates for the HTTPS sites and peers
test     nginx fcgiwrap               # the third web server, which runs CGI through fcgiwrap
test     haproxy                      # the load balancer in front of two sites
test     lintian                      # checking the Debian package
test     strace valgrind              # write counting, leak checks
test     iproute2                     # a network namespace in which a connection times out
test     procps                       # sysctl: one retry of the opening packet in that namespace
test     time                         # peak memory of a client against hostile responses
test     clang-format                 # holding the tree to its .clang-format
test     git                          # the format and layer checks read the tracked files
test     logrotate                    # checking the package's rotation of the compile log
test     systemd                      # systemd-tmpfiles, which makes the package's folders (its device folder too) as it installs
test     samba smbclient              # the deploy guide's share of the logins' folders, used as a developer does
test     adduser                      # the guide's recipe of a login on the share makes its account
test     lcl-utils lcl-units-2.2      # lazbuild and the LCL it checks for, for the Lazarus projects built end to end
test     lcl-nogui-2.2                # the LCL's widgetset without a GUI, for an LCL project built with --ws=nogui
demo     fp-compiler apache2 bubblewrap  # the demo's compiler, web server and sandbox
demo     libseccomp-dev               # the build of kilnserv makes its sandbox's filter
bench    gnuplot-nox time             # the scaling plot, peak memory
bench    libcgicc-dev                 # the decoding peer
bench    libseccomp-dev               # kilnserv's sandbox filter, and making it per run to compare
bench    fp-compiler apache2 curl bubblewrap  # the end-to-end and concurrency peers
bench    openssl libssl-dev           # the HTTPS site's throw-away certificates, kiln's HTTPS
bench    haproxy                      # two sites behind a load balancer
package  lintian                      # checking the Debian packages
package  dpkg-dev                     # dpkg-shlibdeps: the libraries the Linux kiln's package depends on
TABLE
}

[ $# -gt 0 ] || { echo "usage: $0 NEED... (build windows fuzz test demo bench package)" >&2; exit 2; }

wanted=()
for need in "$@"; do
  packages=$(table | sed 's/#.*//' | awk -v need="$need" '$1 == need { $1 = ""; print }')
  [ -n "$packages" ] || { echo "unknown need: $need" >&2; exit 2; }
  read -ra words <<<"$(echo $packages)"
  wanted+=("${words[@]}")
done

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# The tests run private servers of their own: the packages' system services are not started
# (Apache, lighttpd and nginx would each want port 80).
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
