#!/bin/bash
# Imports the Developer ID certificate into a keychain of this job's own, for codesign.
#   import-certificate.sh
# Reads MACOS_CERTIFICATE (a base64-encoded .p12 with its private key) and
# MACOS_CERTIFICATE_PASSWORD; the keychain lives in RUNNER_TEMP and goes with the runner.
set -euo pipefail
keychain="$RUNNER_TEMP/signing.keychain-db"
password=$(openssl rand -base64 24)
security create-keychain -p "$password" "$keychain"
security set-keychain-settings -lut 21600 "$keychain"
security unlock-keychain -p "$password" "$keychain"
echo "$MACOS_CERTIFICATE" | base64 --decode > "$RUNNER_TEMP/certificate.p12"
security import "$RUNNER_TEMP/certificate.p12" -k "$keychain" -P "$MACOS_CERTIFICATE_PASSWORD" -T /usr/bin/codesign
rm "$RUNNER_TEMP/certificate.p12"
# Lets codesign use the key without a prompt, which nobody could answer here.
security set-key-partition-list -S apple-tool:,apple: -s -k "$password" "$keychain" > /dev/null
others=()
while read -r keychain_in_list; do others+=("$keychain_in_list"); done < <(security list-keychains -d user | tr -d '"')
security list-keychains -d user -s "$keychain" ${others[@]+"${others[@]}"}
