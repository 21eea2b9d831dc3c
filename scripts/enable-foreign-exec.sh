#!/usr/bin/env bash
# Lets this machine start programs built for other processors: enable-foreign-exec.sh ARCH...
# with ARCH one of i386, aarch64, s390x. A kernel refuses a foreign program with "Exec format
# error"; binfmt_misc then hands it to qemu's user-mode emulator. Needed by the end-to-end tests of
# the Linux cross builds (they start the tool themselves) and, for i386, by wine's 32-bit loader.
# Registers nothing for an architecture whose programs already run (i386 code runs natively on
# many x86-64 kernels). Needs root the first time after a boot.
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc

# The line that registers the emulator for one architecture. Debian ships these lines in
# /usr/lib/binfmt.d/ for every architecture but the machine's own family, so i386 gets one here:
# the ELF header of a 32-bit little-endian x86 executable; F keeps the emulator open across mount
# namespaces and chroots.
registration() {
  if [ "$1" = i386 ]; then
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::$magic:$mask:$(command -v qemu-i386-static):F"
  else
    cat "/usr/lib/binfmt.d/qemu-$1.conf"
  fi
}

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void){return 0;}\n' >"$probe_dir/probe.c"

for arch in "$@"; do
  case $arch in
    i386) triplet=i686-linux-gnu ;;
    aarch64 | s390x) triplet=$arch-linux-gnu ;;
    *) echo "enable-foreign-exec: unknown architecture '$arch'" >&2; exit 2 ;;
  esac
  # Static, so that the probe needs no libraries of its architecture: it shows only whether the
  # kernel can start it.
  probe="$probe_dir/probe-$arch"
  "$triplet-gcc" -static "$probe_dir/probe.c" -o "$probe"
  if "$probe" 2>/dev/null; then
    continue
  fi
  mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
  [ -e "$binfmt/qemu-$arch" ] || registration "$arch" >"$binfmt/register"
  "$probe"
done
