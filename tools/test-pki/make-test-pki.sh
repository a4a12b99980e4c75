#!/usr/bin/env bash
# Makes the test PKI that the simulator's TLS listeners and the test broker serve.
#   make-test-pki.sh <folder>
# Writes into <folder> (PEM, EC P-256 keys):
#   ca.pem ca.key                the installation CA
#   server.pem server.key        signed by the CA, for 127.0.0.1 and localhost
#   wronghost.pem wronghost.key  signed by the CA, for wrong-host.invalid only
#   other-ca.pem other-ca.key    another CA
#   other.pem other.key          signed by the other CA, for 127.0.0.1 and localhost
#   expired.pem expired.key      signed by the CA, for 127.0.0.1 and localhost, expired in 2020
# Nothing here is secret: the folder is made at test time and thrown away.
set -euo pipefail
out="${1:?usage: make-test-pki.sh <folder>}"
mkdir -p "$out"
cd "$out"
db="ca-db"
rm -rf "$db"
mkdir -p "$db/new"
: > "$db/index.txt"
echo 1000 > "$db/serial"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

ca() { # name subject
    key "$1"
    openssl req -new -x509 -key "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash" 2>/dev/null
}

cat > "$db/openssl.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $db/index.txt
new_certs_dir = $db/new
serial = $db/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[ any_name ]
commonName = supplied
[ leaf ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = \${ENV::SAN}
CNF

leaf() { # name issuer cn san [startdate enddate]
    local name=$1 issuer=$2 cn=$3 san=$4
    key "$name"
    openssl req -new -key "$name.key" -out "$db/$name.csr" -subj "/CN=$cn" 2>/dev/null
    local dates=(-days 3650)
    [ $# -ge 6 ] && dates=(-startdate "$5" -enddate "$6")
    SAN="$san" openssl ca -batch -notext -config "$db/openssl.cnf" -extensions leaf \
        -cert "$issuer.pem" -keyfile "$issuer.key" "${dates[@]}" \
        -in "$db/$name.csr" -out "$name.pem" 2>/dev/null
}

ca ca "Test Installation CA"
ca other-ca "Other Test CA"
leaf server ca localhost "IP:127.0.0.1,DNS:localhost"
leaf wronghost ca wrong-host.invalid "DNS:wrong-host.invalid"
leaf other other-ca localhost "IP:127.0.0.1,DNS:localhost"
leaf expired ca localhost "IP:127.0.0.1,DNS:localhost" 20200101000000Z 20200201000000Z
chmod 0644 ./*.pem ./*.key
echo "test PKI in $out"
