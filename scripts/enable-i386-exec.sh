#!/usr/bin/env bash
# Lets this machine start 32-bit x86 programs. A kernel without i386 support refuses them with
# "Exec format error"; binfmt_misc then hands them to qemu's user-mode emulator. Needed by the
# i386 end-to-end tests (they start the i386 tool themselves) and by wine's 32-bit loader.
# Registers nothing when 32-bit programs already run. Needs root the first time after a boot.
set -euo pipefail

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void){return 0;}\n' >"$probe_dir/probe.c"
i686-linux-gnu-gcc "$probe_dir/probe.c" -o "$probe_dir/probe32"
if "$probe_dir/probe32" 2>/dev/null; then
  exit 0
fi
qemu=$(command -v qemu-i386-static)
binfmt=/proc/sys/fs/binfmt_misc
mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
# The ELF header of a 32-bit little-endian x86 executable; F keeps the emulator open across
# mount namespaces and chroots.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
[ -e "$binfmt/qemu-i386" ] || printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register"
"$probe_dir/probe32"
