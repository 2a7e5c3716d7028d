#!/usr/bin/env bash
# velko-widget-gallery's command line: --help prints the usage and writes nothing; an unknown
# option, no folder or two folders print the usage with exit status 2 and make no folder (an
# option is never taken for the name of the folder to fill).
#   gallery-command-line-test.sh GALLERY
set -uo pipefail
gallery=$1
failures=0

# <expected status> <text expected in the output> <arguments...>
check() {
    local expected=$1 text=$2
    shift 2
    local work status
    work=$(mktemp -d)
    (cd "$work" && "$gallery" "$@" >out 2>err)
    status=$?
    local what="velko-widget-gallery $*"
    [ "$status" -eq "$expected" ] || { echo "FAIL [$what]: exit status $status, not $expected"; failures=$((failures + 1)); }
    grep -q -- "$text" "$work/out" "$work/err" ||
        { echo "FAIL [$what]: no \"$text\" in its output"; failures=$((failures + 1)); }
    grep -q '^usage: velko-widget-gallery OUT_DIR' "$work/out" "$work/err" ||
        { echo "FAIL [$what]: no usage line"; failures=$((failures + 1)); }
    local made
    made=$(cd "$work" && find . -mindepth 1 ! -name out ! -name err)
    [ -z "$made" ] || { echo "FAIL [$what]: made $made"; failures=$((failures + 1)); }
    rm -rf "$work"
}

check 0 "usage:" --help
check 0 "usage:" -h
check 0 "usage:" pages --help
check 2 "unknown option --size" --size
check 2 "unknown option --out=pages" --out=pages
check 2 "unknown option -x" pages -x
check 2 "no folder given"
check 2 "one folder only" pages more

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "velko-widget-gallery: every command line case passed"
