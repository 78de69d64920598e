#!/usr/bin/env bash
# A release signed as it is placed, the way code-signing keys are held: the
# key on a token (a SoftHSM2 token made here), reached through its PKCS#11
# module, time-stamped by a local authority, verified, and placed with its
# record and debug file as one set. Then the same with a PKCS#12 file, and
# every way a signing can fail, each leaving the previous release whole.
# Everything it trusts is made here: a CA, the signer's certificates, a TSA.
# SIGNER_PROGRAM (default: the osslsigncode on PATH) picks the signing tool,
# so another version can be tried.
# Usage: signed_release_test.sh PACK_TOOL SETUP.exe RECORD DEBUG RUN_AS_USER.exe WORK_DIR
source "$(dirname "$0")/../common.sh"
pack="$1" setup="$2" record="$3" debug="$4" run_as_user="$5" work="$6"
here="$(cd "$(dirname "$0")" && pwd)"
local_app_data="$(prefix_local_app_data signed-release)"
fresh "$work" "$local_app_data"
module=/usr/lib/softhsm/libsofthsm2.so
[ -f "$module" ] || module="$(dpkg -L softhsm2 | grep '/libsofthsm2\.so$' | head -n1)"
pin=4711-pin-never-shown

# The signing tool seen through a wrapper that keeps every command line it
# is given, so the test can see that no PIN or password is among them.
real_signer="${SIGNER_PROGRAM:-$(command -v osslsigncode)}"
mkdir -p "$work/bin"
cat >"$work/bin/osslsigncode" <<WRAPPER
#!/bin/sh
printf '%s\n' "\$*" >>"$work/command-lines"
exec "$real_signer" "\$@"
WRAPPER
chmod +x "$work/bin/osslsigncode"
export PATH="$work/bin:$PATH"

# The authorities and the signer: a CA, a code-signing certificate, one
# without code-signing usage and one expired, all for the same key; a TSA.
cd "$work"
certificate() {  # NAME KEY EXTENSIONS DAYS (a negative number: expired that long ago)
    local validity=(-days "$4")
    # OpenSSL 3.4 and later refuse a negative -days and take the dates instead.
    if [ "$4" -lt 0 ] && openssl x509 -help 2>&1 | grep -q -- -not_after; then
        validity=(-not_before "$(date -u -d "$(($4 - 1)) days" +%Y%m%d%H%M%SZ)"
            -not_after "$(date -u -d "$4 days" +%Y%m%d%H%M%SZ)")
    fi
    openssl req -new -key "$2" -subj "/CN=Vellumary test signer" -out "$1.csr" 2>/dev/null
    printf '%b' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial "${validity[@]}" -extfile "$1.ext" \
        -out "$1.pem" 2>/dev/null
}
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Vellumary test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signer.key 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out tsa.key 2>/dev/null
certificate signer signer.key 'extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n' 2
certificate server signer.key 'extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n' 2
certificate expired signer.key 'extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n' -1
certificate tsa tsa.key 'extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n' 2
printf '%s\n' "$pin" >pin.txt
printf 'not-the-pin\n' >wrong-pin.txt

# The token: the signer's key with its certificate beside it, and another key.
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
export SOFTHSM2_CONF="$work/softhsm2.conf"
softhsm2-util --init-token --free --label vellumary-test --so-pin 0000-so --pin "$pin" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.p8
openssl pkcs8 -topk8 -nocrypt -in other.key -out other.p8
softhsm2-util --import signer.p8 --token vellumary-test --label release-key --id 01 --pin "$pin" >/dev/null
softhsm2-util --import other.p8 --token vellumary-test --label other-key --id 02 --pin "$pin" >/dev/null
openssl x509 -in signer.pem -outform DER -out signer.der
pkcs11-tool --module "$module" --token-label vellumary-test --login --pin "$pin" \
    --write-object signer.der --type cert --id 01 --label release-key >/dev/null
key_uri="pkcs11:token=vellumary-test;object=release-key;type=private"

# The time-stamp authority, on a free port of 127.0.0.1, for this test only.
cat >ts.cnf <<TSA
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa-serial
crypto_device = builtin
signer_cert = $work/tsa.pem
certs = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
TSA
echo 01 >tsa-serial
python3 "$here/time_stamp_server.py" "$work/ts.cnf" "$work/tsa-port" 2>"$work/tsa.log" &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f tsa-port ] && break; sleep 0.1; done
[ -f tsa-port ] || { echo "the local time-stamp authority did not start"; exit 1; }
tsa_url="http://127.0.0.1:$(cat tsa-port)/"
cat ca.pem tsa.pem >trusted.pem

mkdir dist
out="$work/dist/Vellumary-Setup.exe"
place() {  # the placing's output goes to $work/place.log; returns its status
    timeout 120 "$pack" place-release --image "$setup" --record "$record" --debug "$debug" --output "$out" "$@" \
        >"$work/place.log" 2>&1
}

# Signed from the token (the certificate read from it), time-stamped, verified.
place --pkcs11-module "$module" --key "$key_uri" --pin-file pin.txt --timestamp-url "$tsa_url" --ca-file trusted.pem \
    || { cat place.log; fail "signing from the token failed"; exit 1; }
"$pack" verify "$out" >/dev/null || fail "the signed release fails vellumary-pack verify"
"$pack" inspect "$out" >inspect.txt || fail "inspect cannot read the signed release"
grep -q '^signed by  *CN=Vellumary test signer$' inspect.txt || fail "inspect does not name the signer"
grep -q '^issued by  *CN=Vellumary test CA$' inspect.txt || fail "inspect does not name the issuer"
grep -qi '^digest  *SHA256$' inspect.txt || fail "inspect does not give the digest"
grep -Eq '^time stamp  *[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC$' inspect.txt || fail "inspect shows no time stamp"
"$pack" inspect --json "$out" | cmp -s - "$out.package.json" || fail "the record is not what the signed image holds"
osslsigncode verify -CAfile trusted.pem -TSA-CAfile trusted.pem -in "$out" >verify.log 2>&1 \
    || { cat verify.log; fail "osslsigncode does not verify the placed release"; }
# Checkable against a rebuild: without its signature it is the unsigned image.
osslsigncode remove-signature -in "$out" -out stripped.exe >/dev/null 2>&1
cmp -s stripped.exe "$setup" || fail "removing the signature does not give the unsigned image back"
status=0
"$pack" diff "$out" "$setup" >/dev/null || status=$?
[ "$status" -eq 0 ] || fail "diff of the signed release and the unsigned image says $status, not the same"
if ls dist | grep -q vellumary; then fail "the placing left its own files: $(ls dist)"; fi

# It proves its package and installs under Wine.
wine "$out" --verify-package || fail "the signed release fails --verify-package"
wine "$run_as_user" "C:\\vellumary-test\\signed-release\\Local" - "$(winepath -w "$out")" --package-info >/dev/null \
    || fail "the signed release does not install"
[ -n "$(find "$local_app_data" -name Vellumary-Installer.exe)" ] || fail "nothing was installed"

# A signed release is replaced only with --replace-signed, signing or not.
cp "$out" previous.exe && cp "$out.package.json" previous.json && cp "$out.debug" previous.debug
whole() {  # the previous release is as it was, with nothing of a placing beside it
    cmp -s "$out" previous.exe && cmp -s "$out.package.json" previous.json && cmp -s "$out.debug" previous.debug &&
        [ "$(ls dist | wc -l)" -eq 3 ]
}
printf 'a test password\n' >password.txt
openssl pkcs12 -export -inkey signer.key -in signer.pem -passout file:password.txt -out signer.pfx
status=0
place --pkcs12 signer.pfx --pin-file password.txt --ca-file ca.pem || status=$?
[ "$status" -eq 1 ] || fail "a signing build replaced a signed release without --replace-signed (status $status)"
whole || fail "a refused placing changed the previous release"

# Each way a signing fails: exit status 1, the cause on the last line, the
# previous release whole. CASE | what the last line must hold | options
while IFS='|' read -r case cause options; do
    read -ra options <<<"$options"
    status=0
    place --replace-signed "${options[@]}" || status=$?
    last="$(tail -n1 place.log)"
    if [ "$status" -ne 1 ]; then
        cat place.log; fail "$case: exit status $status, not 1"
    elif ! grep -qiF -- "$cause" <<<"$last"; then
        cat place.log; fail "$case: the last line does not say \"$cause\": $last"
    fi
    whole || fail "$case: the previous release is not whole"
    [ -z "${VERBOSE:-}" ] || echo "$case: $last"
    if grep -qF -- "$pin" place.log; then fail "$case: the PIN was printed"; fi
done <<CASES
wrong PIN|wrong PIN|--pkcs11-module $module --key $key_uri --pin-file wrong-pin.txt
no token|no token|--pkcs11-module $module --key pkcs11:token=not-plugged-in;object=release-key;type=private --pin-file pin.txt
no such key|no private key|--pkcs11-module $module --key pkcs11:token=vellumary-test;object=no-such-key;type=private --pin-file pin.txt
certificate without code-signing usage|not for code signing|--pkcs11-module $module --key $key_uri --certificate server.pem --pin-file pin.txt --ca-file ca.pem
expired certificate|expired|--pkcs11-module $module --key $key_uri --certificate expired.pem --pin-file pin.txt --ca-file ca.pem
key of another certificate|does not match|--pkcs11-module $module --key pkcs11:token=vellumary-test;object=other-key;type=private --certificate signer.pem --pin-file pin.txt --ca-file ca.pem
time-stamp server that does not answer|time-stamp server|--pkcs11-module $module --key $key_uri --pin-file pin.txt --ca-file trusted.pem --timestamp-url http://127.0.0.1:9/
untrusted chain|trusted authority|--pkcs11-module $module --key $key_uri --pin-file pin.txt --ca-file tsa.pem
wrong PKCS#12 password|wrong password|--pkcs12 signer.pfx --pin-file wrong-pin.txt --ca-file ca.pem
CASES

# The PIN from standard input, the PKCS#12 form, the certificate from a file.
place --replace-signed --pkcs11-module "$module" --key "$key_uri" --certificate signer.pem --pin-file - \
    --ca-file ca.pem <pin.txt || { cat place.log; fail "signing with the PIN on standard input failed"; }
"$pack" verify "$out" >/dev/null || fail "the release signed with the PIN on standard input fails verify"
place --replace-signed --pkcs12 signer.pfx --pin-file password.txt --ca-file ca.pem \
    || { cat place.log; fail "signing with a PKCS#12 file failed"; }
"$pack" verify "$out" >/dev/null || fail "the release signed with a PKCS#12 file fails verify"
grep -q '^time stamp  *none$' <("$pack" inspect "$out") || fail "inspect shows a time stamp nobody made"

if grep -qF -- "$pin" command-lines; then fail "the PIN was on osslsigncode's command line"; fi
if grep -qF -- "a test password" command-lines; then fail "the password was on osslsigncode's command line"; fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
cd /
rm -rf "$work" "$local_app_data"
echo "signed from a token and a PKCS#12 file, time-stamped, verified, placed as one set; every refusal left the previous release whole"
