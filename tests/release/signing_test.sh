#!/usr/bin/env bash
# Signs the bootstrapper as a vendor would (Authenticode, here with a
# throwaway self-signed certificate), verifies the signature, and checks that
# the signed file still proves its package and installs.
# Usage: signing_test.sh SETUP.exe RUN_AS_USER.exe WORK_DIR
source "$(dirname "$0")/../common.sh"
setup="$1" run_as_user="$2" work="$3"
local_app_data="$(prefix_local_app_data signing)"
fresh "$work" "$local_app_data"

openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Vellumary test signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "Vellumary" \
    -in "$setup" -out "$work/signed-setup.exe" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed-setup.exe" >"$work/verify.log" 2>&1 \
    || { cat "$work/verify.log"; echo "the signature does not verify"; exit 1; }

# A change after signing must break the signature.
cp "$work/signed-setup.exe" "$work/altered.exe"
printf '\x01' | dd of="$work/altered.exe" bs=1 seek=1024 conv=notrunc status=none
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/altered.exe" >/dev/null 2>&1; then
    echo "an altered file still verifies"; exit 1
fi

wine "$work/signed-setup.exe" --verify-package || { echo "the signed file fails --verify-package"; exit 1; }
wine "$run_as_user" "C:\\vellumary-test\\signing\\Local" - "$(winepath -w "$work/signed-setup.exe")" --package-info >/dev/null \
    || { echo "the signed file does not install"; exit 1; }
[ -f "$(find "$local_app_data" -name Vellumary-Installer.exe | head -n1)" ] || { echo "nothing was installed"; exit 1; }
rm -rf "$work" "$local_app_data"
echo "signed, verified, and still working"
