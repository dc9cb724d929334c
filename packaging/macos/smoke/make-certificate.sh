#!/bin/bash
# Makes a throw-away certificate authority and, signed by it, a server certificate for localhost
# and 127.0.0.1, for the smoke test's https load. Nothing of it outlives the job.
#   make-certificate.sh OUT_DIR
# Writes OUT_DIR/ca.pem (the authority the job trusts), OUT_DIR/server.pem and OUT_DIR/server.key.
# The server certificate meets what macOS asks of a TLS server's certificate: an RSA key of 2048
# bits, SHA-256 signatures, the names in subjectAltName, serverAuth in extendedKeyUsage, and a
# validity far below 825 days (two). Written for both LibreSSL (macOS's openssl) and OpenSSL 3.
set -euo pipefail
out=$1
mkdir -p "$out"
cat > "$out/ca.cnf" <<'CONFIG'
[req]
distinguished_name = name
x509_extensions = ca
prompt = no
[name]
CN = Ambrel smoke test authority
[ca]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CONFIG
cat > "$out/server.cnf" <<'CONFIG'
[req]
distinguished_name = name
prompt = no
[name]
CN = localhost
[server]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
CONFIG
openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 2 -config "$out/ca.cnf" \
    -keyout "$out/ca.key" -out "$out/ca.pem" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -sha256 -config "$out/server.cnf" \
    -keyout "$out/server.key" -out "$out/server.csr" 2>/dev/null
openssl x509 -req -sha256 -days 2 -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" \
    -set_serial "0x$(openssl rand -hex 8)" -extfile "$out/server.cnf" -extensions server -out "$out/server.pem" 2>/dev/null
rm -f "$out/ca.key" "$out/server.csr" "$out/ca.cnf" "$out/server.cnf"
openssl verify -CAfile "$out/ca.pem" "$out/server.pem"
