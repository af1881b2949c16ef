#!/bin/sh
# Makes the certificates of the mail tests in FOLDER: a test CA and, for the
# server, one certificate per case, each with its key (NAME.pem, NAME.key):
#   valid        from the CA, for localhost, mail.plant.example and 127.0.0.1
#   wrong-name   from the CA, for other.example only
#   expired      from the CA, for the right names, valid in 2020 only
#   self-signed  its own issuer, for the right names
set -eu
folder=$1
cd "$folder"
: > index.txt
echo 01 > serial
cat > ca.cnf <<CONFIG
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $folder/index.txt
new_certs_dir = $folder
serial = $folder/serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca_ext ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ server_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,DNS:mail.plant.example,IP:127.0.0.1
[ wrong_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example
[ self_ext ]
basicConstraints = critical,CA:TRUE
subjectAltName = DNS:localhost,DNS:mail.plant.example,IP:127.0.0.1
CONFIG

key() {
  openssl req -config ca.cnf -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "$@"
}
# openssl ca rather than x509 -days: only it takes an explicit start and end.
issue() {
  name=$1
  shift
  key -new -keyout "$name.key" -out "$name.csr" -subj "/CN=$name"
  openssl ca -config ca.cnf -batch -notext -cert ca.pem -keyfile ca.key -in "$name.csr" \
    -out "$name.pem" "$@"
}

key -x509 -keyout ca.key -out ca.pem -days 3650 -subj /CN=QMT-Test-CA -extensions ca_ext
issue valid -days 365 -extensions server_ext
issue wrong-name -days 365 -extensions wrong_ext
issue expired -startdate 20200101000000Z -enddate 20210101000000Z -extensions server_ext
key -x509 -keyout self-signed.key -out self-signed.pem -days 365 -subj /CN=self-signed \
  -extensions self_ext
