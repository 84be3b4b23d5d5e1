#!/usr/bin/env bash
# A private web site on 127.0.0.1 that serves kilnserv at /cgi-bin/kiln/kilnserv,
# with a link "fpc" beside it to the system compiler, run by Apache httpd or lighttpd
# from a generated configuration in the site folder.
#
#   site.sh start apache|lighttpd SITE PORT KILNSERV   start the server, wait until it answers
#   site.sh stop SITE                                  stop it by its process id
#
# SITE holds htdocs/ (the document root), cgi-bin/kiln/, conf/, logs/ and run/.
# Started as root, the server's children run as www-data, which owns htdocs/.
# KILN_SITE_COMPILER names another program for the "fpc" link (the benchmarks' fake).
# KILN_SITE_MPM picks Apache's MPM: prefork (the default, with mod_cgi) or event (with mod_cgid).
# Every KILNSERV_* variable in the script's environment is set for kilnserv by the
# server's configuration (values must not hold a double quote or a backslash); the
# site's compile slots are its own, in run/kilnserv, unless KILNSERV_RUNTIME_DIR is set.
# kilnserv compiles the sources in htdocs/ unless KILNSERV_SOURCES is set.
# Apache only: KILN_SITE_TLS=1 serves HTTPS with a throw-away CA and a certificate for
# localhost and 127.0.0.1 made in SITE/tls/ (clients trust SITE/tls/ca.pem);
# KILN_SITE_LOGIN=USER:PASSWORD asks for that Basic login before kilnserv runs.
set -euo pipefail

# Prints FORMAT with the name and the value of each KILNSERV_* variable of the environment.
each_kilnserv_setting() {
  local format=$1 name
  for name in $(compgen -e | grep '^KILNSERV_' || true); do
    case "${!name}" in
      *'"'* | *'\\'* | *$'\n'*) echo "site.sh: $name holds a quote, a backslash or a line feed" >&2; return 2 ;;
    esac
    # shellcheck disable=SC2059
    printf "$format" "$name" "${!name}"
  done
}

make_site() {
  local site=$1 kilnserv=$2
  mkdir -p "$site"/{htdocs,cgi-bin/kiln,conf,logs,run}
  install -m 755 "$kilnserv" "$site/cgi-bin/kiln/kilnserv"
  ln -sfn "${KILN_SITE_COMPILER:-$(command -v fpc)}" "$site/cgi-bin/kiln/fpc"
  chmod 755 "$site" "$site/cgi-bin" "$site/cgi-bin/kiln"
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
LoadModule ${cgi}_module $modules/mod_${cgi}.so
<IfModule cgid_module>
  ScriptSock $site/run/cgid.sock
</IfModule>
StartServers 8
MaxRequestWorkers 32
DocumentRoot $site/htdocs
<Directory />
  Require all denied
</Directory>
<Directory $site/htdocs>
  Require all granted
</Directory>
ScriptAlias /cgi-bin/ $site/cgi-bin/
<Directory $site/cgi-bin>
  Options +ExecCGI
  Require all granted
</Directory>
<Location /cgi-bin/kiln/fpc>
  Require all denied
</Location>
SetEnv PATH /usr/local/bin:/usr/bin:/bin
CONF
  each_kilnserv_setting 'SetEnv %s "%s"\n'
  if [ "$(id -u)" -eq 0 ]; then printf 'User www-data\nGroup www-data\n'; fi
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

apache_login_config() {
  local site=$1 modules=/usr/lib/apache2/modules
  htpasswd -cb "$site/conf/logins" "${KILN_SITE_LOGIN%%:*}" "${KILN_SITE_LOGIN#*:}" 2>/dev/null
  cat <<CONF
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_user_module $modules/mod_authz_user.so
<Location /cgi-bin/kiln/kilnserv>
  AuthType Basic
  AuthName "kiln"
  AuthUserFile $site/conf/logins
  Require valid-user
</Location>
CONF
}

lighttpd_config() {
  local site=$1 port=$2
  cat <<CONF
server.modules = ("mod_access", "mod_alias", "mod_setenv", "mod_cgi")
server.document-root = "$site/htdocs"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$site/logs/error.log"
alias.url = ("/cgi-bin/" => "$site/cgi-bin/")
\$HTTP["url"] =~ "^/cgi-bin/" {
  cgi.assign = ("/kilnserv" => "")
}
\$HTTP["url"] =~ "^/cgi-bin/kiln/fpc" {
  url.access-deny = ("")
}
CONF
  printf 'setenv.add-environment = ("PATH" => "/usr/local/bin:/usr/bin:/bin"'
  each_kilnserv_setting ', "%s" => "%s"'
  printf ')\n'
  if [ "$(id -u)" -eq 0 ]; then printf 'server.username = "www-data"\nserver.groupname = "www-data"\n'; fi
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

start() {
  local kind=$1 site=$2 port=$3 kilnserv=$4
  make_site "$site" "$kilnserv"
  export KILNSERV_RUNTIME_DIR="${KILNSERV_RUNTIME_DIR:-$site/run/kilnserv}"
  export KILNSERV_SOURCES="${KILNSERV_SOURCES:-$site/htdocs}"
  case "$kind" in
    apache)
      apache_config "$site" "$port" >"$site/conf/server.conf"
      if [ -n "${KILN_SITE_TLS:-}" ]; then
        make_certificates "$site"
        apache_tls_config "$site" >>"$site/conf/server.conf"
      fi
      if [ -n "${KILN_SITE_LOGIN:-}" ]; then apache_login_config "$site" >>"$site/conf/server.conf"; fi
      # Apache's parent signals its whole process group when it stops: give it its own.
      setsid /usr/sbin/apache2 -f "$site/conf/server.conf" -DFOREGROUND \
        </dev/null >>"$site/logs/server.out" 2>&1 &
      ;;
    lighttpd)
      lighttpd_config "$site" "$port" >"$site/conf/server.conf"
      setsid /usr/sbin/lighttpd -D -f "$site/conf/server.conf" </dev/null >>"$site/logs/server.out" 2>&1 &
      ;;
    *) echo "unknown web server: $kind" >&2; return 2 ;;
  esac
  local pid=$!
  echo "$pid" >"$site/server.pid"
  if ! wait_until_answering "$port" "$pid"; then
    echo "the $kind server did not start; its log:" >&2
    cat "$site/logs/"* >&2 || true
    stop "$site"
    return 1
  fi
}

stop() {
  local site=$1 pid
  [ -f "$site/server.pid" ] || return 0
  pid=$(cat "$site/server.pid")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    running "$pid" || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$site/server.pid"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start apache|lighttpd SITE PORT KILNSERV | stop SITE" >&2; exit 2 ;;
esac
