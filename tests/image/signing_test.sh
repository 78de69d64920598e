#!/usr/bin/env bash
# Signs the bootstrapper as a vendor would (Authenticode, here with a
# throwaway self-signed certificate), verifies the signature, and checks that
# the signed file still proves its package and installs. The README's signing
# commands are run as written, and no signing tool may find fault with the
# unsigned image's checksum.
# Usage: signing_test.sh SETUP.exe RUN_AS_USER.exe README WORK_DIR
source "$(dirname "$0")/../common.sh"
setup="$1" run_as_user="$2" readme="$3" work="$4"
local_app_data="$(prefix_local_app_data signing)"
fresh "$work" "$local_app_data"

openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Vellumary test signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "Vellumary" \
    -in "$setup" -out "$work/signed-setup.exe" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed-setup.exe" >"$work/verify.log" 2>&1 \
    || { cat "$work/verify.log"; echo "the signature does not verify"; exit 1; }

# The unsigned image's checksum is what osslsigncode computes too.
osslsigncode verify -in "$setup" >"$work/unsigned.log" 2>&1 || true
grep -q "PE checksum *: *[0-9A-F]*$" "$work/unsigned.log" || { cat "$work/unsigned.log"; echo "no checksum read"; exit 1; }
# Older osslsigncode prints the checksum it calculates beside the image's
# whether or not they differ; newer ones say "invalid" only when they do.
checksums="$(sed -n 's/^.*PE checksum *: *\([0-9A-F]*\)$/\1/p' "$work/unsigned.log" | sort -u | wc -l)"
if grep -qi "invalid PE checksum" "$work/unsigned.log" || [ "$checksums" -ne 1 ]; then
    cat "$work/unsigned.log"; echo "osslsigncode disagrees with the image's checksum"; exit 1
fi

# The README's blocks, as written: the test variant makes a certificate and
# signs with it; the vendor's command, with no time-stamp server given, signs
# too (its verify given the test certificate as the trusted authority, which a
# real vendor certificate does not need).
readme_block() {
    awk -v marker="<!-- $1:" 'index($0, marker) == 1 {found = 1; next}
        found && /^```/ {if (inside) exit; inside = 1; next}
        inside {print}' "$readme"
}
mkdir -p "$work/readme/dist"
cp "$setup" "$work/readme/dist/Vellumary-Setup.unsigned.exe"
readme_block "signing test variant" >"$work/variant.sh"
readme_block "signing example" >"$work/example.sh"
[ -s "$work/variant.sh" ] && [ -s "$work/example.sh" ] || { echo "the README's signing blocks were not found"; exit 1; }
(cd "$work/readme" && bash -euo pipefail "$work/variant.sh") >"$work/variant.log" 2>&1 \
    || { cat "$work/variant.log"; echo "the README's test variant fails"; exit 1; }
rm "$work/readme/dist/Vellumary-Setup.exe"
(cd "$work/readme" && SIGNING_PASSWORD_FILE=test-signer/password.txt bash -euo pipefail -c '
    osslsigncode() { if [ "$1" = verify ]; then command osslsigncode "$@" -CAfile test-signer/cert.pem; else command osslsigncode "$@"; fi; }
    . "$1"' - "$work/example.sh") >"$work/example.log" 2>&1 \
    || { cat "$work/example.log"; echo "the README's signing example fails"; exit 1; }
# With a time-stamp server given, the option is one osslsigncode knows: it
# tries the server (here one that refuses at once) and fails for that only.
rm "$work/readme/dist/Vellumary-Setup.exe"
status=0
(cd "$work/readme" && SIGNING_PASSWORD_FILE=test-signer/password.txt TIMESTAMP_URL=http://127.0.0.1:9/ \
    bash -euo pipefail "$work/example.sh") >"$work/timestamp.log" 2>&1 || status=$?
if [ "$status" -eq 0 ] || grep -qi "unknown option\|usage:" "$work/timestamp.log"; then
    cat "$work/timestamp.log"; echo "the time-stamp option is not taken as the README writes it"; exit 1
fi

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
