#!/usr/bin/env bash
# Throw-away certificates for private HTTPS sites and tests, made with openssl.
#
#   tls-certs.sh ca DIR NAME                 a CA: DIR/NAME.pem and DIR/NAME.key
#   tls-certs.sh server DIR NAME CA HOST...  a server certificate for the hosts, signed by
#                                            the CA DIR/CA.pem (NAME.pem, NAME.key)
#   tls-certs.sh self DIR NAME HOST...       a self-signed server certificate for the hosts
#
# A HOST that is a dotted quad goes in as an IP address, any other as a DNS name.
set -euo pipefail

alt_names() {
  local names=() host
  for host in "$@"; do
    if [[ $host =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then names+=("IP:$host"); else names+=("DNS:$host"); fi
  done
  local IFS=,
  echo "${names[*]}"
}

server_extensions() {
  printf 'subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\n' "$(alt_names "$@")"
  printf 'keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n'
}

new_ca() {
  local dir=$1 name=$2
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=kiln throw-away CA $name" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>/dev/null
}

new_server() {
  local dir=$1 name=$2 ca=$3
  shift 3
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>/dev/null
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 30 -extfile <(server_extensions "$@") -out "$dir/$name.pem" 2>/dev/null
  rm -f "$dir/$name.csr"
}

new_self_signed() {
  local dir=$1 name=$2
  shift 2
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$1" -keyout "$dir/$name.key" -out "$dir/$name.pem" \
    -addext "subjectAltName=$(alt_names "$@")" 2>/dev/null
}

mkdir -p "${2:?usage: see the head of $0}"
case "${1:-}" in
  ca) new_ca "$2" "$3" ;;
  server) new_server "$2" "$3" "$4" "${@:5}" ;;
  self) new_self_signed "$2" "$3" "${@:4}" ;;
  *) echo "usage: $0 ca DIR NAME | server DIR NAME CA HOST... | self DIR NAME HOST..." >&2; exit 2 ;;
esac
