#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-l10n-tools
  libgl-dev libxkbcommon-dev libxcb1-dev
  libpq-dev postgresql-15 postgresql-contrib
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl
  libxml2-dev libxml2-utils libxmlsec1-dev libxmlsec1-openssl xmlsec1
  libzip-dev zlib1g-dev unzip
  fonts-inter fonts-jetbrains-mono fonts-dejavu-core fonts-noto-color-emoji fonts-noto-core fonts-liberation2
  poppler-utils python3 python3-openpyxl zbar-tools dbus-daemon xvfb at-spi2-core
)
# The fuzzing harnesses (make fuzz) need clang and its fuzzer runtime
# (libclang_rt.fuzzer comes in libclang-rt-14-dev on Debian 12).
if [ -n "${LOJAFLUX_SETUP_FUZZ:-}" ]; then
  PACKAGES+=(clang-14 clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO=sudo
  else
    echo "Faltam pacotes. Rode como root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi

# On a new machine the system's automatic updates may hold the package
# manager's lock for a few minutes: wait for it instead of failing.
apt_wait() {
  local deadline=$((SECONDS + ${LOJAFLUX_APT_WAIT:-600})) out
  while :; do
    if out=$($SUDO "$@" -o DPkg::Lock::Timeout=60 2>&1); then
      return 0
    fi
    if grep -qiE 'could not get lock|unable to acquire|unable to lock|another process' <<<"$out" && [ $SECONDS -lt $deadline ]; then
      echo "Outro processo está usando o gerenciador de pacotes (atualizações automáticas?); aguardando…"
      sleep 10
    else
      printf '%s\n' "$out" >&2
      return 1
    fi
  done
}

echo "Instalando: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_wait apt-get update -qq
apt_wait apt-get install -y -qq --no-install-recommends "${missing[@]}"
