#!/usr/bin/env bash
# The Debian package: cpack builds it from the build folder, dpkg unpacks it into a scratch
# root, and there each program answers -help, each manual page renders without a warning and
# lists every option of its program, the desktop entry validates, the MIME package declares
# every type the entry opens and the completion completes the three programs.
#   debianPackage.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# heading TEXT FILE: whether a line of the rendered page FILE starts an entry with TEXT.
heading() {
  awk -v t="       $1" 'index($0, t) == 1 && (length($0) == length(t) ||
    substr($0, length(t) + 1, 1) == " ") { found = 1 } END { exit !found }' "$2"
}
tools=(cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate man lexgrog update-mime-database)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing: tools/install-deps.sh installs it"
done

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack -G DEB: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/vantor_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no vantor_*.deb: $(ls "$scratch/out")"
deb=${debs[0]}

# The libraries the programs link, by the packages that hold them.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libsdl2-2.0-0 zlib1g libcurl4 libpng16-16 libgoogle-perftools4 \
  libavformat59 libavcodec59 libswscale6; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "Depends lacks $package: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
share=$root/usr/share
for file in usr/share/doc/vantor/README.md usr/share/applications/vantorsdl.desktop \
  usr/share/mime/packages/vantor.xml usr/share/icons/hicolor/scalable/apps/vantorsdl.svg \
  usr/share/icons/hicolor/48x48/apps/vantorsdl.png \
  usr/share/icons/hicolor/128x128/apps/vantorsdl.png; do
  [[ -s $root/$file ]] || fail "the package lacks /$file"
done

for program in vantorsdl vantorrun vantorconsole; do
  help=$("$root/usr/bin/$program" -help) || fail "$program -help ended with status $?"
  [[ $help == "Usage: $program "* ]] || fail "$program -help: $help"

  page=$share/man/man1/$program.1.gz
  [[ -f $page ]] || fail "the package lacks /usr/share/man/man1/$program.1.gz"
  text=$scratch/$program.txt
  LC_ALL=C.UTF-8 MANWIDTH=100 MAN_DISABLE_SECCOMP=1 man --warnings -E ascii -l "$page" >"$text" \
    2>"$scratch/warnings" || fail "man -l $program.1.gz: $(cat "$scratch/warnings")"
  [[ ! -s $scratch/warnings ]] || fail "man -l $program.1.gz warns: $(cat "$scratch/warnings")"
  whatis=$(lexgrog "$page") || fail "lexgrog finds no NAME line in $program.1.gz"
  [[ $whatis == *"\"$program - "* ]] || fail "lexgrog $program.1.gz: $whatis"
  # Every option of -help is a heading of the page (the lines "  -name type").
  while read -r option _; do
    heading "$option" "$text" || fail "$program.1 does not list $option"
  done < <(grep -E '^  -' <<<"$help")
done
# Every key of the README's table is a heading of vantorsdl.1, every step of vantorrun -help
# one of vantorrun.1.
keys=0
while IFS='|' read -r _ key _; do
  key=$(xargs <<<"$key")
  heading "$key" "$scratch/vantorsdl.txt" || fail "vantorsdl.1 does not list the key $key"
  keys=$((keys + 1))
done < <(sed -n '/^| key | does |$/,/^$/p' "$share/doc/vantor/README.md" | tail -n +3 | grep '^|')
[[ $keys -gt 10 ]] || fail "the README in the package has $keys keys in its table"
steps=0
while read -r step; do
  heading "$step" "$scratch/vantorrun.txt" || fail "vantorrun.1 does not list the step $step"
  steps=$((steps + 1))
done < <("$root/usr/bin/vantorrun" -help | sed -n '/^Steps/,$p' | grep -E '^  [a-z]')
[[ $steps -gt 5 ]] || fail "vantorrun -help lists $steps steps"

desktop=$share/applications/vantorsdl.desktop
desktop-file-validate "$desktop" >"$scratch/validate" 2>&1 || true
[[ ! -s $scratch/validate ]] || fail "desktop-file-validate: $(cat "$scratch/validate")"
grep -qx 'Exec=vantorsdl %f' "$desktop" || fail "the desktop entry does not start vantorsdl"

# The MIME package compiles, gives each extension a type, and declares each type the desktop
# entry opens.
mkdir -p "$scratch/mime/packages"
cp "$share/mime/packages/vantor.xml" "$scratch/mime/packages/"
XDG_DATA_DIRS=$scratch update-mime-database "$scratch/mime" >"$scratch/mime.log" 2>&1 ||
  fail "update-mime-database: $(cat "$scratch/mime.log")"
for ext in dsk do po nib woz 2mg hdv; do
  grep -q "^50:application/x-apple2-[a-z0-9]*:\*\.$ext$" "$scratch/mime/globs2" ||
    fail "the MIME package gives *.$ext no type"
done
IFS=';' read -ra types <<<"$(sed -n 's/^MimeType=//p' "$desktop")"
[[ ${#types[@]} -gt 0 ]] || fail "the desktop entry opens no MIME type"
for type in "${types[@]}"; do
  grep -qx "$type" "$scratch/mime/types" || fail "the desktop entry opens $type, declared nowhere"
done

completions=$share/bash-completion/completions
for program in vantorsdl vantorrun vantorconsole; do
  line=$(bash -c 'source "$1" && complete -p "$2"' - "$completions/$program" "$program") ||
    fail "the completion file $program does not complete $program"
  [[ $line == "complete -F _vantor $program" ]] || fail "complete -p $program: $line"
done
echo "Debian package $(basename "$deb"): installs and checks out"
