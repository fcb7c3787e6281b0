#!/usr/bin/env bash
# The bash completion: each program is completed by it, and a table of command lines gives
# the words it offers, options, values and files by extension.
#   completion.sh COMPLETION_FILE
set -euo pipefail
file=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch game.dsk GAME2.DO prodos.po big.hdv hd.2mg copy.nib boot.woz apple.rom chars.bin \
  vantor-1.state notes.txt
mkdir disks

# shellcheck source=/dev/null
source "$file"
failures=0
for program in vantorsdl vantorrun vantorconsole; do
  line=$(complete -p "$program" 2>&1) || true
  if [[ $line != "complete -F _vantor $program" ]]; then
    echo "FAIL: complete -p $program gives: $line" >&2
    failures=$((failures + 1))
  fi
done

# complete LINE: the sorted words offered for the last word of LINE (split as bash splits it,
# "=" a word of its own).
complete_line() {
  local line=$1
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  [[ $line == *"=" ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vantor "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# line | words offered
cases=(
  "vantorsdl -mod|-model"
  "vantorsdl -model |2e 2enh 2plus base64a"
  "vantorsdl -model 2e|2e 2enh"
  "vantorsdl -model=b|base64a"
  "vantorsdl --model |2e 2enh 2plus base64a"
  "vantorsdl -disk |GAME2.DO boot.woz copy.nib disks game.dsk prodos.po"
  "vantorsdl -diskb g|game.dsk"
  "vantorsdl -hd |big.hdv disks hd.2mg prodos.po"
  "vantorsdl -rom |apple.rom chars.bin disks"
  "vantorsdl -woz |boot.woz disks"
  "vantorsdl -state |disks vantor-1.state"
  "vantorsdl -mono |GAME2.DO big.hdv boot.woz copy.nib disks false game.dsk hd.2mg prodos.po true"
  "vantorsdl -mono t|true"
  "vantorsdl -mhz |"
  "vantorsdl -traceC|-traceCpu"
  "vantorsdl -panic|-panicSS -panicss"
  "vantorsdl |GAME2.DO big.hdv boot.woz copy.nib disks game.dsk hd.2mg prodos.po"
  "vantorsdl -- -|"
  "vantorrun -scr|-script"
  "vantorrun -script |apple.rom big.hdv boot.woz chars.bin copy.nib disks game.dsk GAME2.DO hd.2mg notes.txt prodos.po vantor-1.state"
  "vantorrun -step |"
  "vantorrun -mod|-model"
  "vantorconsole -mod|"
  "vantorconsole -disk |GAME2.DO copy.nib disks game.dsk prodos.po"
  "vantorconsole -d|-disk -disk2Slot -diskRom -dumpChars"
)
for row in "${cases[@]}"; do
  line=${row%%|*}
  want=$(tr ' ' '\n' <<<"${row#*|}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  got=$(complete_line "$line")
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offers '$got', expected '$want'" >&2
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]] || exit 1
echo "bash completion: ${#cases[@]} command lines as expected"
