# The command line of the idle scripts, sourced by them:
#   idleArguments NAME DEFAULT_BUILD DESCRIPTION "$@"
# sets build (an absolute path), start and measured (seconds), or prints the usage and
# exits: 0 for -h/-help/--help, 1 for an unknown option, a bad value or an extra argument.
idleArguments() {
    local name=$1 defaultBuild=$2 description=$3
    shift 3
    local usage="usage: bench/$name [build directory [start seconds [measured seconds]]]"
    bad() { echo "$name: $1" >&2; echo "$usage" >&2; exit 1; }
    local a
    for a in "$@"; do
        case $a in
        -h | -help | --help)
            echo "$usage"
            echo "$description"
            exit 0
            ;;
        -*) bad "unknown option $a" ;;
        esac
    done
    [ $# -le 3 ] || bad "one argument too many: $4"
    build=$(cd "${1:-$defaultBuild}" 2>/dev/null && pwd) || bad "no build directory ${1:-$defaultBuild}"
    start=${2:-5}
    measured=${3:-30}
    local n
    for n in "$start" "$measured"; do
        [[ $n =~ ^[0-9]+([.][0-9]+)?$ ]] || bad "seconds must be a number, not $n"
    done
}
