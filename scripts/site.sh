#!/usr/bin/env bash
# A private web site on 127.0.0.1 that serves kilnserv at /cgi-bin/kiln/kilnserv,
# with a link "fpc" beside it to the system compiler, run by Apache httpd, lighttpd or
# nginx (with fcgiwrap on a unix socket) from a generated configuration in the site folder;
# and HAProxy in front of several such sites.
#
#   site.sh start apache|lighttpd|nginx SITE PORT KILNSERV   start the server, wait until it answers
#   site.sh start apache-package SITE PORT KILNSERV          Apache as Debian sets it up (a copy of
#                                                            /etc/apache2, serve-cgi-bin and all) with the
#                                                            installed package's kiln.conf enabled
#                                                            (KILNSERV unused)
#   site.sh start nginx-package SITE PORT KILNSERV           nginx and fcgiwrap serving the installed
#                                                            package's kilnserv by its snippets/kiln.conf
#   site.sh start lighttpd-package SITE PORT KILNSERV        lighttpd as Debian sets it up (a copy of
#                                                            /etc/lighttpd) with the installed package's
#                                                            50-kiln.conf enabled by lighty-enable-mod
#   site.sh balance DIR PORT SITE_PORT...                    HAProxy in front of sites on SITE_PORTs
#   site.sh share DIR PORT USERS                             Samba's smbd serving the deploy guide's share
#                                                            of the logins' folders in USERS (in place of
#                                                            its /srv/kiln/users), with folders of its own
#                                                            in DIR; KILN_SITE_LOGIN="USER:PASSWORD..."
#                                                            gives each user (an account of the machine)
#                                                            its password for the share
#   site.sh stop SITE                                        stop a server by its process id
#   site.sh retire SITE                                      the same, letting the requests it
#                                                            has taken finish first
#
# SITE holds htdocs/ (the document root), src/ (the source folder, outside the document root),
# cgi-bin/kiln/, conf/, logs/ and run/.
# Started as root, the server's children run as www-data, which owns htdocs/; the projects that
# the tests make in src/ are given to www-data one by one.
# KILN_SITE_COMPILER names another program for the "fpc" link (the benchmarks' fake).
# KILN_SITE_MPM picks Apache's MPM: prefork (the default, with mod_cgi) or event (with mod_cgid).
# KILN_SITE_CGI=off leaves that CGI module out: Apache then sends kilnserv's file instead of
# running it, as a server on which CGI was never enabled does.
# Every KILNSERV_* variable in the script's environment is set for kilnserv by the
# server's configuration (values must not hold a double quote or a backslash); the
# site's compile slots are its own, in run/kilnserv, unless KILNSERV_RUNTIME_DIR is set.
# kilnserv compiles the sources in the projects of src/ unless KILNSERV_SOURCES is set (even
# to nothing), and reads the settings file SITE/conf/kilnserv.conf (none unless the caller
# writes one) unless KILNSERV_CONFIG is set. The package kinds set no KILNSERV_* variable: the
# installed kilnserv reads /etc/kilnserv.conf alone.
# Apache only: KILN_SITE_PHP=1 runs PHP pages (libapache2-mod-php) in the document root and
# lets its .htaccess files change everything (AllowOverride All), as a shared web host does;
# KILN_SITE_TLS=1 serves HTTPS with a throw-away CA and a certificate for
# localhost and 127.0.0.1 made in SITE/tls/ (clients trust SITE/tls/ca.pem);
# KILN_SITE_LOGIN="USER:PASSWORD..." (Apache and nginx) asks for one of these Basic logins
# before kilnserv runs; nginx by the login block of the package's snippet.
# The package kinds with KILN_SITE_TLS=1 and KILN_SITE_LOGIN="ann:PASSWORD" run the deploy
# guide's HTTPS recipe for their web server as written, on Debian's configuration copied into
# the site: HTTPS on PORT, plain HTTP on KILN_SITE_PLAIN_PORT; the clients trust
# SITE/tls/ca.pem, the certificate the recipe made.
# KILN_SITE_TIMEOUT=SECONDS: how long the server waits for a silent CGI program before it ends
# it (Apache's Timeout, lighttpd's CGI read timeout).
# KILN_SITE_PACKAGE_CONF=1 (lighttpd and nginx): kilnserv is served by the tree's package
# configuration (packaging/lighttpd/50-kiln.conf, packaging/nginx/kiln.conf) as it stands, with
# this site's paths in place of the installed ones.
# fcgiwrap gets as many children as the deploy guide's drop-in for fcgiwrap.service gives it.
set -euo pipefail

# Prints FORMAT with the name and the value of each KILNSERV_* variable of the environment.
each_kilnserv_setting() {
  local format=$1 name
  for name in $(compgen -e | grep '^KILNSERV_' || true); do
    case "${!name}" in
      *'"'* | *'\'* | *$'\n'*) echo "site.sh: $name holds a quote, a backslash or a line feed" >&2; return 2 ;;
    esac
    # shellcheck disable=SC2059
    printf "$format" "$name" "${!name}"
  done
}

make_site() {
  local site=$1 kilnserv=$2
  mkdir -p "$site"/{htdocs,src,cgi-bin/kiln,conf,logs,run}
  install -m 755 "$kilnserv" "$site/cgi-bin/kiln/kilnserv"
  ln -sfn "${KILN_SITE_COMPILER:-$(command -v fpc)}" "$site/cgi-bin/kiln/fpc"
  chmod 755 "$site" "$site/src" "$site/cgi-bin" "$site/cgi-bin/kiln"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R www-data:www-data "$site/htdocs" "$site/logs" "$site/run"
  fi
}

apache_config() {
  local site=$1 port=$2 modules=/usr/lib/apache2/modules
  # prefork runs CGI programs with mod_cgi; the threaded MPMs need mod_cgid.
  local mpm=${KILN_SITE_MPM:-prefork} cgi=cgid
  [ "$mpm" = prefork ] && cgi=cgi
  cat <<CONF
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $site/run/apache.pid
DefaultRuntimeDir $site/run
Mutex file:$site/run default
ErrorLog $site/logs/error.log
LogLevel warn
LoadModule mpm_${mpm}_module $modules/mod_mpm_${mpm}.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule env_module $modules/mod_env.so
$([ "${KILN_SITE_CGI:-on}" = off ] || echo "LoadModule ${cgi}_module $modules/mod_${cgi}.so")
<IfModule cgid_module>
  ScriptSock $site/run/cgid.sock
</IfModule>
LoadModule reqtimeout_module $modules/mod_reqtimeout.so
StartServers 8
MaxRequestWorkers 32
DocumentRoot $site/htdocs
<Directory />
  Require all denied
</Directory>
<Directory $site/htdocs>
  Require all granted
</Directory>
SetEnv PATH /usr/local/bin:/usr/bin:/bin
CONF
  if [ -n "${KILN_SITE_PHP:-}" ]; then apache_php_config "$site"; fi
  each_kilnserv_setting 'SetEnv %s "%s"\n'
  if [ "$(id -u)" -eq 0 ]; then printf 'User www-data\nGroup www-data\n'; fi
}

apache_php_config() {
  local site=$1 modules=/usr/lib/apache2/modules php
  php=$(find "$modules" -name 'libphp*.so' | head -n 1)
  [ -n "$php" ] || { echo "site.sh: no PHP module for Apache (libapache2-mod-php)" >&2; return 2; }
  cat <<CONF
LoadModule mime_module $modules/mod_mime.so
TypesConfig /dev/null
LoadModule php_module $php
<FilesMatch "\.php\$">
  SetHandler application/x-httpd-php
</FilesMatch>
<Directory $site/htdocs>
  AllowOverride All
</Directory>
CONF
}

# The site's kilnserv and what it needs from Apache, as the Debian package's kiln.conf has it.
apache_kiln_config() {
  local site=$1
  cat <<CONF
ScriptAlias /cgi-bin/ $site/cgi-bin/
<Directory $site/cgi-bin>
  Options +ExecCGI
  Require all granted
</Directory>
<Location /cgi-bin/kiln/fpc>
  Require all denied
</Location>
<Location /cgi-bin/kiln/kilnserv>
  SetEnv no-gzip 1
</Location>
Timeout 400
CONF
  guide_block reqtimeout.conf
  if [ -n "${KILN_SITE_TIMEOUT:-}" ]; then echo "Timeout $KILN_SITE_TIMEOUT"; fi
}

# Debian's Apache configuration as installed, copied into SITE/apache2: its modules, confs and
# sites as enabled (serve-cgi-bin among them), the package's kiln.conf enabled as a2enconf does,
# the CGI module of the MPM in use enabled, listening on 127.0.0.1:PORT alone; with
# KILN_SITE_LOGIN, the deploy guide's login block for /cgi-bin/kiln/ after it.
apache_stock_site() {
  local site=$1 port=$2 etc=$1/apache2 cgi=cgid
  rm -rf "$site/cgi-bin"
  cp -a /etc/apache2 "$etc"
  ln -sfn ../conf-available/kiln.conf "$etc/conf-enabled/kiln.conf"
  [ -e "$etc/mods-enabled/mpm_prefork.load" ] && cgi=cgi
  for file in "$cgi.load" "$cgi.conf"; do
    if [ -e "$etc/mods-available/$file" ]; then ln -sfn "../mods-available/$file" "$etc/mods-enabled/$file"; fi
  done
  echo "Listen 127.0.0.1:$port" >"$etc/ports.conf"
  if [ -n "${KILN_SITE_LOGIN:-}" ] && [ -z "${KILN_SITE_TLS:-}" ]; then
    apache_login_config "$site" /cgi-bin/kiln/ >"$etc/conf-enabled/zz-login.conf"
  fi
  export APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data APACHE_PID_FILE="$site/run/apache.pid" \
    APACHE_RUN_DIR="$site/run" APACHE_LOCK_DIR="$site/run" APACHE_LOG_DIR="$site/logs"
}

# A program for bash -c: binds each SITE_FOLDER:SYSTEM_FOLDER of its first argument (separated
# by blanks) over the system folder, then runs the rest of its arguments in its place.
bind_and_run='for pair in $1; do mount --bind "${pair%%:*}" "${pair#*:}" || exit 1; done; shift; exec "$@"'
# Followed by BINDS and a command: runs the command in a mount namespace of its own, in which
# the system folders of BINDS are the site's copies. A guide's recipe writes to /etc there as
# written, and the server started there reads what it wrote; the machine's /etc stays as it is.
private_folders=(unshare --mount --propagation private /bin/bash -c "$bind_and_run" bash)
# The launcher of the server: the private folders of an HTTPS recipe, or nothing.
launcher=()

# The certificate folders of the guide's recipes, the site's own.
tls_binds() {
  local site=$1
  mkdir -p "$site/tls/certs" "$site/tls/private"
  echo "$site/tls/certs:/etc/ssl/certs $site/tls/private:/etc/ssl/private"
}

# The guide's block NAME with the test's own in place of what must be the machine's: localhost
# for the server name, 127.0.0.1:PORT for port 443 (as Apache, lighttpd and nginx write it);
# and of its commands, sudo left out (the site script runs as root), and the restart or reload of
# the machine's server (the site script starts its own).
private_block() {
  local name=$1 port=$2
  guide_block "$name" | sed -e 's/build\.example\.com/localhost/g' -e "s/\*:443>/*:$port>/" \
    -e "s/\":443\"/\"127.0.0.1:$port\"/" -e "s/listen 443 /listen 127.0.0.1:$port /" \
    -e 's/^sudo //' -e 's/ sudo / /g' -e '/systemctl /d'
}

# The guide's HTTPS recipe for the site's web server, in the private folders of BINDS: the
# configuration file that the guide names by its path, then the certificate and the commands of
# block COMMANDS, with no terminal (htpasswd then reads the login's password, twice, from
# standard input).
https_recipe() {
  local site=$1 port=$2 binds=$3 file=$4 commands=$5 password=${KILN_SITE_LOGIN#*:}
  [ "${KILN_SITE_LOGIN%%:*}" = ann ] || { echo "site.sh: the guide's recipes make the login ann" >&2; return 2; }
  private_block "$file" "$port" >"$site/conf/recipe-file"
  { echo "cat \"$site/conf/recipe-file\" >$file"; private_block certificate "$port"; private_block "$commands" "$port"; } \
    >"$site/conf/recipe.sh"
  printf '%s\n%s\n' "$password" "$password" |
    setsid --wait "${private_folders[@]}" "$binds" /bin/bash -euo pipefail "$site/conf/recipe.sh" \
      >>"$site/logs/recipe.out" 2>&1 || { echo "site.sh: the guide's recipe $commands failed" >&2; return 1; }
  cp "$site/tls/certs/kiln.pem" "$site/tls/ca.pem"
  launcher=("${private_folders[@]}" "$binds")
}

# The guide's HTTPS recipe for Apache on the copy of Debian's configuration, with a copy of the
# state that a2enmod and a2ensite keep; plain HTTP on KILN_SITE_PLAIN_PORT.
apache_https_site() {
  local site=$1 port=$2
  cp -a /var/lib/apache2 "$site/apache2-state"
  echo "Listen 127.0.0.1:$KILN_SITE_PLAIN_PORT" >>"$site/apache2/ports.conf"
  https_recipe "$site" "$port" "$site/apache2:/etc/apache2 $site/apache2-state:/var/lib/apache2 $(tls_binds "$site")" \
    /etc/apache2/sites-available/kiln-https.conf "apache https"
}

# Debian's nginx configuration, copied, with the guide's HTTPS recipe on PORT; Debian's default
# site serves plain HTTP on KILN_SITE_PLAIN_PORT; the package's snippet speaks to this site's
# fcgiwrap.
nginx_https_site() {
  local site=$1 port=$2 etc=$1/nginx
  cp -a /etc/nginx "$etc"
  sed -i -e "s|^pid .*|pid $site/run/nginx.pid;|" -e "s|/var/log/nginx/|$site/logs/|" "$etc/nginx.conf"
  sed -i -e "s|listen 80 default_server;|listen 127.0.0.1:$KILN_SITE_PLAIN_PORT default_server;|" \
    -e '/listen \[::\]:80 /d' "$etc/sites-available/default"
  sed -i "s|unix:/run/fcgiwrap.socket|unix:$site/run/fcgiwrap.socket|" "$etc/snippets/kiln.conf"
  https_recipe "$site" "$port" "$etc:/etc/nginx $(tls_binds "$site")" /etc/nginx/sites-available/kiln-https "nginx https"
}

# Debian's lighttpd configuration, copied, on 127.0.0.1:PORT alone (or KILN_SITE_PLAIN_PORT, with
# the guide's HTTPS recipe on PORT) with the site's document root, log and process id file, the
# package's 50-kiln.conf enabled as the guide says. Debian's include for IPv6 is left out: it
# would listen on every address of the machine.
lighttpd_stock_site() {
  local site=$1 port=$2 etc=$1/lighttpd binds
  cp -a /etc/lighttpd "$etc"
  sed -i -e "s|^server.document-root .*|server.document-root = \"$site/htdocs\"|" \
    -e "s|^server.errorlog .*|server.errorlog = \"$site/logs/error.log\"|" \
    -e "s|^server.pid-file .*|server.pid-file = \"$site/run/lighttpd.pid\"|" \
    -e "s|^server.port .*|server.port = ${KILN_SITE_PLAIN_PORT:-$port}\nserver.bind = \"127.0.0.1\"|" \
    -e '/use-ipv6\.pl/d' "$etc/lighttpd.conf"
  binds="$etc:/etc/lighttpd"
  "${private_folders[@]}" "$binds" /usr/sbin/lighty-enable-mod kiln >>"$site/logs/recipe.out" 2>&1 || true
  [ -e "$etc/conf-enabled/50-kiln.conf" ] || { echo "site.sh: lighty-enable-mod kiln failed" >&2; cat "$site/logs/recipe.out" >&2; return 1; }
  launcher=("${private_folders[@]}" "$binds")
  if [ -n "${KILN_SITE_TLS:-}" ]; then
    https_recipe "$site" "$port" "$binds $(tls_binds "$site")" /etc/lighttpd/conf-available/60-kiln-https.conf "lighttpd https"
  fi
}

make_certificates() {
  local site=$1 certs
  certs="$(dirname "$0")/tls-certs.sh"
  "$certs" ca "$site/tls" ca
  "$certs" server "$site/tls" server ca localhost 127.0.0.1
  chmod 600 "$site/tls/"*.key
}

apache_tls_config() {
  local site=$1 modules=/usr/lib/apache2/modules
  cat <<CONF
LoadModule socache_shmcb_module $modules/mod_socache_shmcb.so
LoadModule ssl_module $modules/mod_ssl.so
SSLSessionCache shmcb:$site/run/ssl_cache(512000)
SSLEngine on
SSLCertificateFile $site/tls/server.pem
SSLCertificateKeyFile $site/tls/server.key
CONF
}

apache_login_modules() {
  local modules=/usr/lib/apache2/modules
  cat <<CONF
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_user_module $modules/mod_authz_user.so
CONF
}

# The password file SITE/conf/logins with the users of KILN_SITE_LOGIN.
make_logins() {
  local site=$1 login
  : >"$site/conf/logins"
  for login in $KILN_SITE_LOGIN; do
    htpasswd -b "$site/conf/logins" "${login%%:*}" "${login#*:}" 2>/dev/null
  done
  chmod 644 "$site/conf/logins"
}

# The login block for LOCATION, with the users of KILN_SITE_LOGIN.
apache_login_config() {
  local site=$1 location=$2
  make_logins "$site"
  cat <<CONF
<Location $location>
  AuthType Basic
  AuthName "kiln"
  AuthUserFile $site/conf/logins
  Require valid-user
</Location>
CONF
}

lighttpd_base_config() {
  local site=$1 port=$2
  cat <<CONF
server.modules = ("mod_access", "mod_alias", "mod_setenv", "mod_cgi")
server.document-root = "$site/htdocs"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$site/logs/error.log"
CONF
  if [ -n "${KILN_SITE_TIMEOUT:-}" ]; then echo "cgi.limits = (\"read-timeout\" => $KILN_SITE_TIMEOUT)"; fi
  if [ "$(id -u)" -eq 0 ]; then printf 'server.username = "www-data"\nserver.groupname = "www-data"\n'; fi
}

# The tree's package configuration for lighttpd, serving this site's kilnserv, after the site's
# settings for kilnserv (its own lines add PATH to them).
lighttpd_package_config() {
  local site=$1 port=$2 settings
  lighttpd_base_config "$site" "$port"
  settings=$(each_kilnserv_setting '"%s" => "%s", ')
  printf 'setenv.add-environment = (%s)\n' "${settings%, }"
  sed "s|/usr/lib/kilnserv/kilnserv|$site/cgi-bin/kiln/kilnserv|" "$(dirname "$0")/../packaging/lighttpd/50-kiln.conf"
}

lighttpd_config() {
  local site=$1 port=$2
  lighttpd_base_config "$site" "$port"
  cat <<CONF
alias.url = ("/cgi-bin/" => "$site/cgi-bin/")
\$HTTP["url"] =~ "^/cgi-bin/" {
  cgi.assign = ("/kilnserv" => "")
  # A streamed answer reaches the client line by line, not once kilnserv has ended.
  server.stream-response-body = 1
}
\$HTTP["url"] =~ "^/cgi-bin/kiln/fpc" {
  url.access-deny = ("")
}
CONF
  printf 'setenv.add-environment = ("PATH" => "/usr/local/bin:/usr/bin:/bin"'
  each_kilnserv_setting ', "%s" => "%s"'
  printf ')\n'
}

# The site's kilnserv and what it needs from nginx, as the Debian package's snippet has it.
nginx_kiln_location() {
  local site=$1
  cat <<CONF
    location = /cgi-bin/kiln/kilnserv {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $site/cgi-bin/kiln/kilnserv;
      fastcgi_param PATH /usr/local/bin:/usr/bin:/bin;
      # fcgiwrap passes a streamed answer on as it comes (nginx itself does for an answer that
      # says X-Accel-Buffering: no, as kilnserv's streamed answers do).
      fastcgi_param NO_BUFFERING 1;
CONF
  each_kilnserv_setting '      fastcgi_param %s "%s";\n'
  if [ -n "${KILN_SITE_LOGIN:-}" ]; then nginx_login_block "$site"; fi
  cat <<CONF
      fastcgi_read_timeout 400s;
      fastcgi_pass unix:$site/run/fcgiwrap.socket;
    }
CONF
}

# The login block of the package's nginx snippet as its comment says to take it, reading the
# site's password file.
nginx_login_block() {
  local site=$1 snippet
  snippet="$(dirname "$0")/../packaging/nginx/kiln.conf"
  make_logins "$site"
  sed -n '/# login block$/,/# end of login block$/p' "$snippet" | sed -e '1d' -e '$d' -e '/^ *##/d' \
    -e 's/^\( *\)#/\1  /' -e "s|/etc/nginx/kiln.passwd|$site/conf/logins|"
}

# The package's nginx snippet on standard input, speaking to this site's fcgiwrap, with
# fastcgi_params by its full path: the site's configuration lies outside /etc/nginx.
nginx_site_snippet() {
  local site=$1
  sed -e "s|unix:/run/fcgiwrap.socket|unix:$site/run/fcgiwrap.socket|" \
    -e 's|include fastcgi_params;|include /etc/nginx/fastcgi_params;|'
}

nginx_config() {
  local site=$1 port=$2 kind=$3
  if [ "$(id -u)" -eq 0 ]; then echo "user www-data www-data;"; fi
  cat <<CONF
pid $site/run/nginx.pid;
error_log $site/logs/error.log warn;
worker_processes 2;
events {
  worker_connections 1024;
}
http {
  access_log off;
  client_body_temp_path $site/run/client_body;
  proxy_temp_path $site/run/proxy;
  fastcgi_temp_path $site/run/fastcgi;
  uwsgi_temp_path $site/run/uwsgi;
  scgi_temp_path $site/run/scgi;
  server {
    listen 127.0.0.1:$port;
    root $site/htdocs;
CONF
  if [ "$kind" = nginx-package ]; then
    # The installed package's snippet as it stands, speaking to this site's fcgiwrap.
    nginx_site_snippet "$site" </etc/nginx/snippets/kiln.conf
  elif [ -n "${KILN_SITE_PACKAGE_CONF:-}" ]; then
    # The tree's snippet, serving this site's kilnserv with the site's settings.
    local settings
    settings=$(each_kilnserv_setting '    fastcgi_param %s "%s";\n')
    awk -v settings="$settings" '/^ *fastcgi_pass / { print settings } { print }' \
      "$(dirname "$0")/../packaging/nginx/kiln.conf" |
      sed "s|/usr/lib/kilnserv/kilnserv|$site/cgi-bin/kiln/kilnserv|" | nginx_site_snippet "$site"
  else
    nginx_kiln_location "$site"
  fi
  printf '  }\n}\n'
}

# fcgiwrap runs kilnserv for nginx, as the web server's user, with a clean environment:
# what kilnserv sees comes from nginx's fastcgi_param lines.
# How many children the deploy guide's drop-in for Debian's fcgiwrap.service gives fcgiwrap.
fcgiwrap_children() {
  guide_block fcgiwrap.service.d/kiln.conf | sed -n 's|^ExecStart=/usr/sbin/fcgiwrap .*-c \([0-9][0-9]*\).*|\1|p' |
    grep . || { echo "site.sh: the guide's fcgiwrap drop-in names no -c" >&2; return 1; }
}

start_fcgiwrap() {
  local site=$1 as_user=() children
  children=$(fcgiwrap_children) || return 1
  if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=www-data --regid=www-data --init-groups); fi
  setsid env -i "${as_user[@]}" /usr/sbin/fcgiwrap -c "$children" -s "unix:$site/run/fcgiwrap.socket" \
    </dev/null >>"$site/logs/fcgiwrap.out" 2>&1 &
  echo "$!" >"$site/fcgiwrap.pid"
  for _ in $(seq 100); do
    [ -S "$site/run/fcgiwrap.socket" ] && return 0
    sleep 0.05
  done
  return 1
}

# The text of the deploy guide's fenced block marked "<!-- block: NAME -->" on the line
# before it, as a user copies it.
guide_block() {
  local name=$1 guide
  guide="$(dirname "$0")/../docs/deploy.md"
  awk -v marker="<!-- block: $name -->" '
    $0 == marker { state = 1; next }
    state == 1 && /^```/ { state = 2; next }
    state == 2 && /^```/ { found = 1; exit }
    state == 2 { print }
    END { if (!found) exit 1 }' "$guide" || { echo "site.sh: no block $name in $guide" >&2; return 1; }
}

# The deploy guide's HAProxy configuration for this machine: its frontend on 127.0.0.1:PORT and
# the sites on SITE_PORTs in place of its servers, everything else as the guide has it.
haproxy_config() {
  local port=$1
  shift
  cat <<CONF
global
  maxconn 1024
  # One thread is plenty for compiles, and threads drop log lines when they meet at stdout.
  nbthread 1
  log stdout format raw local0

CONF
  guide_block haproxy.cfg | awk -v port="$port" -v site_ports="$*" '
    /^  bind / { print "  bind 127.0.0.1:" port; bound = 1; next }
    /^  server / {
      if (!served) {
        n = split(site_ports, ports, " ")
        for (i = 1; i <= n; i++) print "  server site" i " 127.0.0.1:" ports[i]
      }
      served = 1
      next
    }
    { print }
    END { if (!bound || !served) { print "site.sh: the guide'"'"'s HAProxy block has no bind or server line" > "/dev/stderr"; exit 1 } }'
}

# HAProxy in front of sites that serve the same sources; one log line per request.
balance() {
  local dir=$1 port=$2
  shift 2
  mkdir -p "$dir"/{conf,logs}
  haproxy_config "$port" "$@" >"$dir/conf/haproxy.cfg"
  setsid /usr/sbin/haproxy -db -f "$dir/conf/haproxy.cfg" </dev/null >>"$dir/logs/haproxy.log" 2>&1 &
  watch_start "$dir" haproxy "$port" "$!" HAProxy
}

# Samba's state, each in a folder of DIR; on 127.0.0.1:PORT alone, without NetBIOS (nmbd), so
# that no other Samba of the machine is touched.
samba_private_config() {
  local dir=$1 port=$2
  cat <<CONF
[global]
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  passdb backend = tdbsam:$dir/private/passdb.tdb
  private dir = $dir/private
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  pid directory = $dir/run
  ncalrpc dir = $dir/run/ncalrpc
  log file = $dir/logs/samba.%m
CONF
}

# smbd with the guide's share in front of the logins' folders in USERS.
share() {
  local dir=$1 port=$2 users=$3 login
  mkdir -p "$dir"/{conf,private,lock,state,cache,run,logs}
  {
    samba_private_config "$dir" "$port"
    guide_block smb.conf | sed "s|/srv/kiln/users/|$users/|"
  } >"$dir/conf/smb.conf"
  for login in ${KILN_SITE_LOGIN:-}; do
    # smbpasswd takes the configuration with -c, where smbd takes it with -s.
    printf '%s\n%s\n' "${login#*:}" "${login#*:}" |
      smbpasswd -c "$dir/conf/smb.conf" -s -a "${login%%:*}" >>"$dir/logs/smbpasswd.out" 2>&1
  done
  # smbd makes a session of its own unless told not to, which setsid has made already.
  setsid /usr/sbin/smbd -F --no-process-group -s "$dir/conf/smb.conf" </dev/null >>"$dir/logs/server.out" 2>&1 &
  watch_start "$dir" samba "$port" "$!" smbd
}

# True while process `pid` runs. A server that has ended stays a zombie until its parent (init,
# once the start script is gone) reaps it, and kill -0 still succeeds on a zombie.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

wait_until_answering() {
  local port=$1 pid=$2
  for _ in $(seq 100); do
    running "$pid" || return 1
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

# Keeps the process id and the kind of the server just started in DIR, for stop and retire, and
# waits until it answers on PORT; one that does not is stopped, and its logs are shown under NAME.
watch_start() {
  local dir=$1 kind=$2 port=$3 pid=$4 name=$5
  echo "$pid" >"$dir/server.pid"
  echo "$kind" >"$dir/kind"
  wait_until_answering "$port" "$pid" && return 0
  echo "$name did not start; its log:" >&2
  cat "$dir/logs/"* >&2 || true
  stop "$dir"
  return 1
}

start() {
  local kind=$1 site=$2 port=$3 kilnserv=$4
  make_site "$site" "$kilnserv"
  case "$kind" in
    *-package)
      # The installed package's kilnserv takes its settings from its settings file alone.
      rm -rf "$site/cgi-bin"
      local name
      for name in $(compgen -e | grep '^KILNSERV_' || true); do unset "$name"; done
      ;;
    *)
      export KILNSERV_RUNTIME_DIR="${KILNSERV_RUNTIME_DIR:-$site/run/kilnserv}"
      export KILNSERV_SOURCES="${KILNSERV_SOURCES-$site/src}"
      # The machine's own settings file is no part of a private site.
      export KILNSERV_CONFIG="${KILNSERV_CONFIG:-$site/conf/kilnserv.conf}"
      ;;
  esac
  case "$kind" in
    apache)
      { apache_config "$site" "$port"; apache_kiln_config "$site"; } >"$site/conf/server.conf"
      if [ -n "${KILN_SITE_TLS:-}" ]; then
        make_certificates "$site"
        apache_tls_config "$site" >>"$site/conf/server.conf"
      fi
      if [ -n "${KILN_SITE_LOGIN:-}" ]; then
        { apache_login_modules; apache_login_config "$site" /cgi-bin/kiln/kilnserv; } >>"$site/conf/server.conf"
      fi
      # Apache's parent signals its whole process group when it stops: give it its own.
      setsid /usr/sbin/apache2 -f "$site/conf/server.conf" -DFOREGROUND \
        </dev/null >>"$site/logs/server.out" 2>&1 &
      ;;
    apache-package)
      apache_stock_site "$site" "$port"
      if [ -n "${KILN_SITE_TLS:-}" ]; then apache_https_site "$site" "$port"; fi
      setsid "${launcher[@]}" /usr/sbin/apache2 -d "$site/apache2" -f "$site/apache2/apache2.conf" -DFOREGROUND \
        </dev/null >>"$site/logs/server.out" 2>&1 &
      ;;
    lighttpd-package)
      lighttpd_stock_site "$site" "$port"
      setsid "${launcher[@]}" /usr/sbin/lighttpd -D -f /etc/lighttpd/lighttpd.conf </dev/null >>"$site/logs/server.out" 2>&1 &
      ;;
    lighttpd)
      if [ -n "${KILN_SITE_PACKAGE_CONF:-}" ]; then
        lighttpd_package_config "$site" "$port" >"$site/conf/server.conf"
      else
        lighttpd_config "$site" "$port" >"$site/conf/server.conf"
      fi
      setsid /usr/sbin/lighttpd -D -f "$site/conf/server.conf" </dev/null >>"$site/logs/server.out" 2>&1 &
      ;;
    nginx|nginx-package)
      local conf=$site/conf/server.conf
      if [ "$kind" = nginx-package ] && [ -n "${KILN_SITE_TLS:-}" ]; then
        nginx_https_site "$site" "$port"
        conf=/etc/nginx/nginx.conf
      else
        nginx_config "$site" "$port" "$kind" >"$conf"
      fi
      start_fcgiwrap "$site" || { echo "fcgiwrap did not start" >&2; stop "$site"; return 1; }
      setsid "${launcher[@]}" /usr/sbin/nginx -e "$site/logs/error.log" -c "$conf" -g "daemon off;" \
        </dev/null >>"$site/logs/server.out" 2>&1 &
      ;;
    *) echo "unknown web server: $kind" >&2; return 2 ;;
  esac
  watch_start "$site" "$kind" "$port" "$!" "the $kind server"
}

# Signals the server whose process id the file holds and waits (at most STEPS times 50 ms)
# until it has ended, then kills what is left; "-" as PREFIX signals its whole process
# group (fcgiwrap's children outlive their parent).
stop_by_pid_file() {
  local pid_file=$1 signal=$2 steps=$3 prefix=${4:-} pid
  [ -f "$pid_file" ] || return 0
  pid=$(cat "$pid_file")
  kill "-$signal" -- "$prefix$pid" 2>/dev/null || true
  for _ in $(seq "$steps"); do
    running "$pid" || break
    sleep 0.05
  done
  kill -KILL -- "$prefix$pid" 2>/dev/null || true
  rm -f "$pid_file"
}

stop() {
  local site=$1
  stop_by_pid_file "$site/server.pid" TERM 100
  stop_by_pid_file "$site/fcgiwrap.pid" TERM 100 -
  # smbd starts samba-dcerpcd (for a list of shares, say) in a process group of its own, which
  # outlives smbd; it is this share's while its pid file names a samba-dcerpcd.
  local rpc=$site/run/samba-dcerpcd.pid
  if [ -f "$rpc" ] && [ "$(cat "/proc/$(cat "$rpc")/comm" 2>/dev/null)" = samba-dcerpcd ]; then
    stop_by_pid_file "$rpc" TERM 100 -
  fi
}

# The signal on which each server stops taking connections, finishes the requests it has
# and ends.
graceful_signal() {
  case "$1" in
    apache|apache-package) echo WINCH ;;
    lighttpd|lighttpd-package) echo INT ;;
    nginx|nginx-package) echo QUIT ;;
    haproxy) echo USR1 ;;
  esac
}

retire() {
  local site=$1
  stop_by_pid_file "$site/server.pid" "$(graceful_signal "$(cat "$site/kind")")" 1200
  stop "$site"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  balance) shift; balance "$@" ;;
  share) shift; share "$@" ;;
  stop) shift; stop "$@" ;;
  retire) shift; retire "$@" ;;
  *)
    echo "usage: $0 start apache|lighttpd|nginx|apache-package|lighttpd-package|nginx-package SITE PORT KILNSERV | balance DIR PORT SITE_PORT..." >&2
    echo "       $0 share DIR PORT USERS | stop SITE | retire SITE" >&2
    exit 2
    ;;
esac
