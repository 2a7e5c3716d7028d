#!/usr/bin/env bash
# scripts/windows-deps on the machines it meets first, played by stand-ins for apt-cache, apt-get,
# tee and id placed first on PATH: a new machine whose apt has no deb-src entry (apt-cache showsrc
# fails until the entry is added and the lists are fetched), one that has it, and one that cannot
# reach the archive. Nothing is fetched or built: the dependency cache is a temporary folder that
# already holds a finished build of each package's version, and nothing is written to /etc (the
# stand-in tee keeps what the script would write there).
#   windows-deps-test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
script=$source_dir/scripts/windows-deps
entry=/etc/apt/sources.list.d/velko-deb-src.sources
packages=(cjson oscpack libpng1.6 libjpeg-turbo googletest)
version=1.0-1
failures=0

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

# The stand-ins keep the machine's state in $state: has-entry once the deb-src entry exists,
# has-lists once apt-get update fetched its lists; log records every call.
make_stand_ins() { # <bin> <state>
    local bin=$1 state=$2
    mkdir -p "$bin"
    cat >"$bin/apt-cache" <<EOF
#!/usr/bin/env bash
echo "apt-cache \$*" >>"$state/log"
if [ "\$1" = showsrc ] && [ -f "$state/has-lists" ]; then
    printf 'Package: %s\nVersion: $version\n\n' "\${@: -1}"
    exit 0
fi
echo "E: You must put some 'deb-src' URIs in your sources.list" >&2
exit 100
EOF
    cat >"$bin/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$*" >>"$state/log"
for arg in "\$@"; do
    case "\$arg" in
        update)
            if [ -f "$state/unreachable" ]; then
                echo "Err:1 http://deb.debian.org/debian bookworm InRelease"
                echo "  Could not resolve 'deb.debian.org'"
                echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease"
                exit 100
            fi
            if [ -f "$state/has-entry" ]; then touch "$state/has-lists"; fi
            exit 0 ;;
        source)
            if [ -f "$state/has-lists" ] && [[ " \$* " == *" --print-uris "* ]]; then exit 0; fi
            echo "E: You must put some 'deb-src' URIs in your sources.list" >&2
            exit 100 ;;
    esac
done
exit 100
EOF
    cat >"$bin/tee" <<EOF
#!/usr/bin/env bash
echo "tee \$*" >>"$state/log"
cat >"$state/written"
touch "$state/has-entry"
EOF
    cat >"$bin/id" <<EOF
#!/usr/bin/env bash
echo 0
EOF
    chmod +x "$bin"/*
}

# Runs the script on a machine in the given starting state (none, entry, or unreachable).
run_case() { # <name> <starting state>
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d)
    state=$work/state cache=$work/cache
    mkdir -p "$state" "$cache"
    make_stand_ins "$work/bin" "$state"
    case "$2" in
        entry) touch "$state/has-entry" "$state/has-lists" ;;
        unreachable) touch "$state/unreachable" ;;
    esac
    expected=()
    local package recipe
    for package in "${packages[@]}"; do
        recipe=$(grep -o "\[$package\]=[0-9]*" "$script" | head -n1 | cut -d= -f2)
        mkdir -p "$cache/$package-$version-r$recipe"
        touch "$cache/$package-$version-r$recipe/.complete"
        expected+=("$cache/$package-$version-r$recipe")
    done
    expected_line=$(IFS=';'; echo "${expected[*]}")
    PATH="$work/bin:$PATH" VELKO_WINDOWS_DEPS_CACHE="$cache" "$script" >"$work/out" 2>"$work/err"
    status=$?
}

end_case() {
    if [ "$failures" -ne "$failures_before" ]; then
        echo "--- its output:"; cat "$work/out"
        echo "--- its messages:"; cat "$work/err"
        echo "--- the stand-ins' calls:"; cat "$state/log" 2>/dev/null
    fi
    rm -rf "$work"
}

suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# A new machine: the entry is added for the machine's suite, the lists are fetched once, and the
# cached builds are found.
run_case "no deb-src entry" none
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(tail -n1 "$work/out")" = "$expected_line" ] || fail "last line is not the prefixes"
grep -qxF "tee $entry" "$state/log" || fail "the entry was not written to $entry"
grep -qx "Types: deb-src" "$state/written" 2>/dev/null || fail "no deb-src entry written"
grep -q "^Suites: $suite $suite-updates\$" "$state/written" 2>/dev/null ||
    fail "the entry is not for the suite $suite"
[ "$(grep -c '^apt-get .*update' "$state/log")" -eq 1 ] || fail "apt-get update did not run once"
end_case

# A machine that has the entry and its lists: nothing is written and nothing fetched.
run_case "deb-src entry there" entry
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(tail -n1 "$work/out")" = "$expected_line" ] || fail "last line is not the prefixes"
! grep -q '^tee \|update' "$state/log" || fail "wrote an entry or fetched lists again"
end_case

# A machine that cannot reach the archive: a message naming the missing source lists and the
# archive, with apt's own reason, and a failing exit.
run_case "archive unreachable" unreachable
[ "$status" -ne 0 ] || fail "exit status 0"
grep -q "no source package cjson" "$work/err" || fail "no message naming the missing source package"
grep -q "http://deb.debian.org/debian" "$work/err" || fail "the message does not name the archive"
sed -n '/no source package cjson/,$p' "$work/err" | grep -q "Could not resolve 'deb.debian.org'" ||
    fail "the message does not give apt's reason"
! grep -q "failed at line" "$work/err" || fail "stopped on a failing command, not with its message"
end_case

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "windows-deps: every case passed"
