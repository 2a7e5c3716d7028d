#!/usr/bin/env bash
# scripts/windows-deps on the machines it meets first, played by stand-ins for apt-cache, apt-get,
# apt-config, tee and id placed first on PATH: a new machine whose apt has no deb-src entry
# (apt-cache showsrc fails until the entry is added and the lists are fetched), one that has it,
# one that cannot reach its archive, and one with no deb entry to make the deb-src one from. The
# machines install from a mirror of their own, listed in source lists of both formats in a
# temporary folder that the stand-in apt-config names as apt's. Nothing is fetched or built: the
# dependency cache is a temporary folder that already holds a finished build of each package's
# version, and nothing is written to /etc (the stand-in tee keeps what the script would write).
#   windows-deps-test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
script=$source_dir/scripts/windows-deps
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
                echo "Err:1 http://mirror.example.net/debian bookworm InRelease"
                echo "  Could not resolve 'mirror.example.net'"
                echo "E: Failed to fetch http://mirror.example.net/debian/dists/bookworm/InRelease"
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
    # apt's folders are in \$apt: apt-config shell NAME KEY... as apt's own answers them.
    cat >"$bin/apt-config" <<EOF
#!/usr/bin/env bash
echo "apt-config \$*" >>"$state/log"
[ "\$1" = shell ] || exit 100
shift
while [ \$# -ge 2 ]; do
    case "\$2" in
        Dir::Etc/d) echo "\$1='$apt/'" ;;
        Dir::Etc::sourcelist/f) echo "\$1='$apt/sources.list'" ;;
        Dir::Etc::sourceparts/d) echo "\$1='$apt/sources.list.d/'" ;;
    esac
    shift 2
done
EOF
    chmod +x "$bin"/*
}

# The source lists of a machine that installs from a mirror: one-line entries in the main list
# (options, comments, a deb-src entry of another archive), deb822 stanzas in the parts folder (a
# suite list continued on a second line, a comment inside a stanza, a key written out in
# Signed-By, a disabled stanza, one for deb-src only) and files apt does not read.
mirror_lists() { # <apt folder>
    mkdir -p "$1/sources.list.d"
    cat >"$1/sources.list" <<'EOF'
# The site's own packages, and backports through the package proxy.
deb [arch=amd64 signed-by=/usr/share/keyrings/site.gpg] http://apt.example.net/site bookworm main extra  # site
deb [ arch=amd64,i386 ] http://proxy.example.net:3142/debian bookworm-backports main

#deb http://commented.example.net/debian bookworm main
deb-src http://tools.example.org/apt tools main
EOF
    cat >"$1/sources.list.d/mirror.sources" <<'EOF'
Types: deb
URIs: http://mirror.example.net/debian
Suites: bookworm
 bookworm-updates
# contrib for the fonts.
Components: main contrib
Signed-By: /usr/share/keyrings/mirror-keyring.gpg

Types: deb
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGRmirrorsecuritykey
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://disabled.example.net/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://src-only.example.net/debian
Suites: bookworm
Components: main
EOF
    echo "deb http://ignored.example.net/debian bookworm main" >"$1/sources.list.d/old.list.disabled"
    printf 'Types: deb\nURIs: http://ignored.example.net/debian\nSuites: bookworm\n' \
        >"$1/sources.list.d/old.sources.save"
}

# The deb-src entry made from mirror_lists.
mirror_entry='Types: deb-src
URIs: http://apt.example.net/site
Suites: bookworm
Components: main extra
Signed-By: /usr/share/keyrings/site.gpg

Types: deb-src
URIs: http://proxy.example.net:3142/debian
Suites: bookworm-backports
Components: main

Types: deb-src
URIs: http://mirror.example.net/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/mirror-keyring.gpg

Types: deb-src
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGRmirrorsecuritykey
 -----END PGP PUBLIC KEY BLOCK-----'

# The source lists of a machine with no deb entry apt reads: comments, a deb-src entry, a disabled
# stanza, and deb entries in files apt ignores.
no_deb_lists() { # <apt folder>
    mkdir -p "$1/sources.list.d"
    printf '# deb http://mirror.example.net/debian bookworm main\ndeb-src http://mirror.example.net/debian bookworm main\n' \
        >"$1/sources.list"
    printf 'Types: deb\nURIs: http://mirror.example.net/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n' \
        >"$1/sources.list.d/mirror.sources"
    echo "deb http://ignored.example.net/debian bookworm main" >"$1/sources.list.d/old.list.disabled"
}

# Runs the script on a machine in the given starting state (none, entry, or unreachable), whose
# source lists <lists> writes (mirror_lists by default).
run_case() { # <name> <starting state> [<lists>]
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d)
    state=$work/state cache=$work/cache apt=$work/apt
    entry=$apt/sources.list.d/velko-deb-src.sources
    mkdir -p "$state" "$cache"
    "${3:-mirror_lists}" "$apt"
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

# A new machine: the entry is made from the machine's deb entries (its mirror, suites, components
# and keys; nothing from entries apt does not read), the lists are fetched once, and the cached
# builds are found.
run_case "no deb-src entry" none
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(tail -n1 "$work/out")" = "$expected_line" ] || fail "last line is not the prefixes"
grep -qxF "tee $entry" "$state/log" || fail "the entry was not written to $entry"
if [ "$(cat "$state/written" 2>/dev/null)" != "$mirror_entry" ]; then
    fail "the entry written is not the machine's deb entries as deb-src ones:"
    diff <(echo "$mirror_entry") "$state/written"
fi
[ "$(grep -c '^apt-get .*update' "$state/log")" -eq 1 ] || fail "apt-get update did not run once"
end_case

# A machine that has the entry and its lists: nothing is written and nothing fetched.
run_case "deb-src entry there" entry
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(tail -n1 "$work/out")" = "$expected_line" ] || fail "last line is not the prefixes"
! grep -q '^tee \|update' "$state/log" || fail "wrote an entry or fetched lists again"
end_case

# A machine that cannot reach its archive: a message naming the missing source lists and the
# archives copied, with apt's own reason, and a failing exit.
run_case "archive unreachable" unreachable
[ "$status" -ne 0 ] || fail "exit status 0"
grep -q "no source package cjson" "$work/err" || fail "no message naming the missing source package"
for uri in http://apt.example.net/site http://proxy.example.net:3142/debian \
    http://mirror.example.net/debian http://mirror.example.net/debian-security; do
    sed -n '/no source package cjson/,/apt-get update said/p' "$work/err" | tr -s ' ()' '\n' |
        grep -qxF "$uri" || fail "the message does not name $uri"
done
sed -n '/no source package cjson/,$p' "$work/err" | grep -q "Could not resolve 'mirror.example.net'" ||
    fail "the message does not give apt's reason"
! grep -q "deb.debian.org" "$work/err" || fail "the message names an archive the machine does not use"
! grep -q "failed at line" "$work/err" || fail "stopped on a failing command, not with its message"
end_case

# A machine with no deb entry to copy: a message saying so, a failing exit, nothing written and
# nothing fetched.
run_case "no deb entry" none no_deb_lists
[ "$status" -ne 0 ] || fail "exit status 0"
grep -q "no deb entry" "$work/err" || fail "no message saying there is no deb entry"
! grep -q '^tee \|update' "$state/log" || fail "wrote an entry or fetched lists"
! grep -q "failed at line" "$work/err" || fail "stopped on a failing command, not with its message"
end_case

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "windows-deps: every case passed"
