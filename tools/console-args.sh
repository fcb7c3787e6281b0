# shellcheck shell=bash
# Sourced by run.sh: the window program's command line for the console program.
#
# console_args BUILD ARGS... sets the array consoleArgs to ARGS without the options that
# the window program has and the console does not (with their values), and prints those in
# one line. An image argument and every option the console knows stay, and so does an
# option neither program knows, for the console to refuse. "--" ends the options. The
# option tables are read from the programs' -help in BUILD.

# "name type" for each option of a program, and for each second name of one.
option_types() {
  "$1" -help 2>/dev/null | awk '
    /^  -[^ ]+ (string|int|float|bool)$/ { name = substr($1, 2); type = $2; print name, type; next }
    name != "" && match($0, /; also -[^ )]+\)$/) { print substr($0, RSTART + 8, RLENGTH - 9), type }
    { name = "" }'
}

console_args() {
  local build=$1
  shift
  local -A consoleType=() windowType=()
  local name type
  while read -r name type; do consoleType[$name]=$type; done < <(option_types "$build/vantorconsole")
  # vantorrun has the window program's table too, should the window program be missing.
  local window=$build/vantorsdl/vantorsdl
  [ -x "$window" ] || window=$build/vantorrun/vantorrun
  while read -r name type; do windowType[$name]=$type; done < <(option_types "$window")
  consoleArgs=()
  local dropped=() arg body text
  while [ $# -gt 0 ]; do
    arg=$1
    shift
    case "$arg" in
      --)
        consoleArgs+=("$arg" "$@")
        break
        ;;
      -?*)
        body=${arg#-}
        body=${body#-}
        name=${body%%=*}
        if [ -n "${consoleType[$name]:-}" ] || [ -z "${windowType[$name]:-}" ]; then
          consoleArgs+=("$arg")
          # The value of a string, integer or number option, which may start with a dash.
          if [[ $body != *=* && ${consoleType[$name]:-bool} != bool && $# -gt 0 ]]; then
            consoleArgs+=("$1")
            shift
          fi
        else
          text=$arg
          type=${windowType[$name]}
          if [[ $body != *=* && $# -gt 0 ]] &&
            { [ "$type" != bool ] || [[ $1 =~ ^(true|True|TRUE|false|False|FALSE)$ ]]; }; then
            text+=" $1"
            shift
          fi
          dropped+=("$text")
        fi
        ;;
      *) consoleArgs+=("$arg") ;;
    esac
  done
  if [ ${#dropped[@]} -gt 0 ]; then
    local list
    list=$(printf ', %s' "${dropped[@]}")
    echo "vantorconsole does not take these options of the window program, left out: ${list:2}"
  fi
}
