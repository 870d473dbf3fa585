#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Quiet when they are all there already.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-translations-l10n
  fonts-ipafont-gothic
  python3
  locales
  libssl-dev nlohmann-json3-dev zlib1g-dev libb2-dev
  libqt6svg6
  dpkg-dev file desktop-file-utils appstream appstream-compose
  lintian man-db groff-base bash-completion
  librsvg2-bin
  coreutils cksfv rhash
  xvfb xauth xdotool x11-utils wmctrl openbox imagemagick libxcb1-dev
  dbus-daemon dbus-bin python3-dbusmock
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A locale whose character set is not UTF-8, for the tests of messages written in it.
if ! locale -a 2>/dev/null | grep -qx 'ja_JP.eucjp'; then
  localedef -i ja_JP -f EUC-JP ja_JP.eucJP >/dev/null 2>&1 || true
fi
# A locale that writes numbers with a decimal comma, for the tests of the reports' numbers.
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
fi
