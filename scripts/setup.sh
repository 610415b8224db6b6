#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that are missing: with "run", only what
# building and running the programs needs; otherwise (scripts/test.sh) also
# what the tests need. Safe to run again.
set -euo pipefail

# What building and running the programs needs...
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev fonts-wqy-microhei fontconfig
    libspandsp-dev libsndfile1-dev libsamplerate0-dev libasound2-dev
    libcli11-dev nlohmann-json3-dev python3 libre-dev librem-dev libssl-dev qt6-translations-l10n
)
# ...and what the tests, the benchmarks and the fuzzer need besides.
if [ "${1:-test}" != "run" ]; then
    packages+=(
        git libgtest-dev libgmock-dev libbenchmark-dev
        xvfb xauth sox espeak-ng clang libclang-rt-14-dev
        python3-pytest python3-setuptools python3-pip python3-mypy groff-base sip-tester baresip-core linphone-cli openssl
    )
    # The SIP line's real peers: a registrar and proxy, its TLS too.
    packages+=(kamailio kamailio-tls-modules)
    # Decoders from outside the project, for what the box sends onto a line.
    packages+=(minimodem multimon-ng)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
# The tests start kamailio themselves, each on its own ports: the package's
# system-wide service (port 5060, for any host) is stopped and kept off.
if [[ " ${missing[*]} " == *" kamailio "* ]] && command -v systemctl >/dev/null 2>&1; then
    "${sudo[@]}" systemctl disable --now kamailio.service >/dev/null 2>&1 || true
fi
