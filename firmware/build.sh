#!/bin/sh
# Reassembles every firmware image of the embedded store from the sources in
# this folder with ca65/ld65 (cc65), into the folder given as the argument
# (by default ../romdumps, the folder the build embeds).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../romdumps}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# asm SOURCE CONFIG OUTPUT [ca65 options]
asm() {
    src=$1 cfg=$2 dst=$3
    shift 3
    ca65 "$@" -I "$here" -o "$tmp/image.o" "$here/$src"
    ld65 -C "$here/$cfg" -o "$dst" "$tmp/image.o"
}

# Main ROMs.
asm monitor.s apple2plus.cfg "$out/Apple2_Plus.rom" -D MODEL_2PLUS
asm monitor.s apple2e.cfg "$out/Apple2e.rom" -D MODEL_2E
asm monitor.s apple2e.cfg "$out/Apple2e_Enhanced.rom" -D MODEL_2ENH

# Base 64A: the 12 KB $D000-$FFFF page, cut into one file per 2 KB, each
# holding its piece once per ROM bank (two banks, four for $F800).
asm monitor.s apple2plus.cfg "$tmp/base64a.rom" -D MODEL_BASE64A
piece() {  # piece INDEX COPIES NAME
    : > "$out/$3"
    n=0
    while [ "$n" -lt "$2" ]; do
        dd if="$tmp/base64a.rom" bs=2048 skip="$1" count=1 status=none >> "$out/$3"
        n=$((n + 1))
    done
}
piece 0 2 BASE64A_D0.BIN
piece 1 2 BASE64A_D8.BIN
piece 2 2 BASE64A_E0.BIN
piece 3 2 BASE64A_E8.BIN
piece 4 2 BASE64A_F0.BIN
piece 5 4 BASE64A_F8.BIN

# Character generators.
asm chargen.s chargen.cfg "$out/Apple2rev7CharGen.rom" -D LAYOUT_2PLUS
asm chargen.s chargen.cfg "$out/Apple IIe Video Unenhanced - 342-0133-A - 2732.bin" -D LAYOUT_2E
asm chargen.s chargen.cfg "$out/Apple IIe Video Enhanced - 342-0265-A - 2732.bin" -D LAYOUT_2ENH
asm chargen.s chargen.cfg "$out/BASE64A_ROM7_CharGen.BIN" -D LAYOUT_BASE64A

# Cards.
asm disk2.s disk2.cfg "$out/DISK2.rom"
asm tclock.s tclock.cfg "$out/ThunderclockPlusROM.bin"
asm memexp.s memexp.cfg "$out/MemoryExpansionCard-341-0344a.bin"
asm mouse.s mouse.cfg "$out/MouseInterfaceCard.rom"
asm serial.s serial.cfg "$out/SerialCard.rom"
asm printer.s printer.cfg "$out/PrinterCard.rom"

# The boot disk.
asm bootdisk.s bootdisk.cfg "$out/dos33.dsk"
