#!/usr/bin/env bash
# Installs the Debian packages that building and testing quorvel need; installs nothing that is
# already there, and asks apt for its package lists only when something is missing.
# Usage: install-deps.sh [GROUP...]   (default: build)
set -euo pipefail

declare -A groups=(
  [build]="cmake ninja-build g++ libgtest-dev"
  [fuzz]="clang libclang-rt-14-dev"
)

requested=("$@")
((${#requested[@]})) || requested=(build)

missing=()
for group in "${requested[@]}"; do
  [ -n "${groups[$group]+set}" ] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for package in ${groups[$group]}; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
