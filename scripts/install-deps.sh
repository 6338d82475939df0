#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not installed yet.
# Used by both README commands; does nothing when everything is there.
#
# It needs Debian's package tools (dpkg-query, apt-get) and root or sudo. Where it cannot
# install, it prints the apt-get line to run and fails; OV_SKIP_DEPS=1 skips this step for a
# machine whose packages were installed another way.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${OV_SKIP_DEPS:-0} == 1 ]]; then
  echo "install-deps: skipped (OV_SKIP_DEPS=1)"
  exit 0
fi

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")

cannot_install() {
  echo "install-deps: $1" >&2
  echo "install-deps: install these Debian 12 packages (or their equivalents) yourself:" >&2
  echo "  sudo apt-get install --no-install-recommends ${2}" >&2
  echo "install-deps: then run the command again; with OV_SKIP_DEPS=1 this step is skipped, e.g." >&2
  echo "  OV_SKIP_DEPS=1 make test" >&2
  exit 1
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  cannot_install "this is not a Debian-like system (no dpkg-query or apt-get)" "${wanted[*]}"
fi

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  # Only a sudo that works without asking: a test run must not stop at a password prompt.
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    cannot_install "missing packages, and neither root nor a password-less sudo to install them" "${missing[*]}"
  fi
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
