#!/usr/bin/env bash
# scripts/windows-deps on the machines it meets first: a new machine whose apt has no deb-src
# entry (apt-cache showsrc fails until the entry is added and the lists are fetched), one that
# has it, one whose entries carry options apt requires to agree between entries, one that an
# earlier version of the script left with an entry apt refuses, one that cannot reach its
# archive, one whose apt refuses the entry made, one with no deb entry to make the deb-src one
# from, and one whose user is not root where nothing may ask for a password. The machines'
# source lists lie in a scratch apt folder that APT_CONFIG names, so the real apt-config and apt
# read them (and nothing of the machine's own); stand-ins for apt-get update, apt-cache showsrc,
# id and sudo play the rest (tests/scripts/apt-stand-ins.sh). After every case apt must still
# read its lists. Nothing is fetched or built: the dependency cache is a temporary folder that
# already holds a finished build of each package's version.
#   windows-deps-test.sh SOURCE_DIR
set -uo pipefail
# As a user runs it, whatever runs this test (scripts/run-tests lets nothing ask).
unset VELKO_NO_PROMPT
source_dir=$1
script=$source_dir/scripts/windows-deps
source "$(dirname "$0")/apt-stand-ins.sh"
failures=0

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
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

# The deb-src entries made from mirror_lists: each deb entry whole, only its type changed (and
# its comments left out), in its own format.
mirror_lines='deb-src [arch=amd64 signed-by=/usr/share/keyrings/site.gpg] http://apt.example.net/site bookworm main extra
deb-src [ arch=amd64,i386 ] http://proxy.example.net:3142/debian bookworm-backports main'
mirror_stanzas='Types: deb-src
URIs: http://mirror.example.net/debian
Suites: bookworm
 bookworm-updates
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

# The source lists of a machine whose entries carry options that apt requires the entries of one
# archive and suite to agree on: a local mirror it trusts, a snapshot archive whose Release files
# have expired, and the installation disc, which is no archive to fetch sources from.
options_lists() { # <apt folder>
    mkdir -p "$1/sources.list.d"
    cat >"$1/sources.list" <<'EOF2'
deb cdrom:[Debian GNU/Linux 12.4.0 _Bookworm_ - Official amd64 DVD Binary-1 20231210-17:57]/ bookworm contrib main
deb [trusted=yes] http://mirror.example.net/debian bookworm main
EOF2
    cat >"$1/sources.list.d/snapshot.sources" <<'EOF2'
Types: deb
URIs: http://snapshot.example.net/archive/debian/20250520T000000Z
Suites: bookworm
Components: main
Check-Valid-Until: no
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF2
}
options_lines='deb-src [trusted=yes] http://mirror.example.net/debian bookworm main'
options_stanzas='Types: deb-src
URIs: http://snapshot.example.net/archive/debian/20250520T000000Z
Suites: bookworm
Components: main
Check-Valid-Until: no
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

# The entry an earlier version of the script made for the trusted mirror: the URI, suite and
# components alone, which apt refuses beside the trusted deb entry.
earlier_entry() { # <apt folder>
    printf 'Types: deb-src\nURIs: http://mirror.example.net/debian\nSuites: bookworm\nComponents: main\n' \
        >"$1/sources.list.d/velko-deb-src.sources"
}

# The machine with options, with that earlier entry.
earlier_entry_lists() { # <apt folder>
    options_lists "$1"
    earlier_entry "$1"
}

# A machine whose deb entries have their deb-src twins, with the entry an earlier version of the
# script made: nothing is to be added, and the earlier entry, which apt refuses, goes.
twinned_earlier_lists() { # <apt folder>
    mkdir -p "$1/sources.list.d"
    printf 'deb [trusted=yes] http://mirror.example.net/debian bookworm main\ndeb-src [trusted=yes] http://mirror.example.net/debian bookworm main\n' \
        >"$1/sources.list"
    earlier_entry "$1"
}

# The source lists of a machine with no deb entry apt reads: comments, a deb-src entry, a disabled
# stanza, the installation disc, and deb entries in files apt ignores.
no_deb_lists() { # <apt folder>
    mkdir -p "$1/sources.list.d"
    printf '# deb http://mirror.example.net/debian bookworm main\ndeb-src http://mirror.example.net/debian bookworm main\n' \
        >"$1/sources.list"
    echo "deb cdrom:[Debian GNU/Linux 12.4.0 _Bookworm_]/ bookworm main" >>"$1/sources.list"
    printf 'Types: deb\nURIs: http://mirror.example.net/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n' \
        >"$1/sources.list.d/mirror.sources"
    echo "deb http://ignored.example.net/debian bookworm main" >"$1/sources.list.d/old.list.disabled"
}

# Runs the script on a machine whose source lists <lists> writes, in the state the words of
# <state> give (files of the stand-ins' state, uid=N for a user who is not root), with the
# script's arguments after them.
run_case() { # <name> <lists> <state> [argument...]
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d)
    state=$work/state cache=$work/cache apt=$work/apt
    entries=$apt/etc/sources.list.d/velko-deb-src
    mkdir -p "$state" "$cache"
    make_scratch_apt "$apt"
    "$2" "$apt/etc"
    make_apt_stand_ins "$work/bin" "$state" "$apt"
    local word
    for word in $3; do
        case "$word" in
            uid=*) echo "${word#uid=}" >"$state/uid" ;;
            *) touch "$state/$word" ;;
        esac
    done
    shift 3
    expected_line=$(make_cached_builds "$cache" "$script")
    PATH="$work/bin:$PATH" APT_CONFIG="$apt/apt.conf" VELKO_WINDOWS_DEPS_CACHE="$cache" \
        "$script" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}

# The entries the script left: what <kind> (list or sources) holds, or nothing.
left() { cat "$entries.$1" 2>/dev/null; }

expect_entries() { # <one-line entries> <deb822 stanzas>
    local kind expected
    for kind in list sources; do
        if [ "$kind" = list ]; then expected=$1; else expected=$2; fi
        if [ "$(left "$kind")" != "$expected" ]; then
            fail "the entries in $entries.$kind are not the deb entries as deb-src ones:"
            diff <(echo "$expected") <(left "$kind")
        fi
    done
}

end_case() {
    # Whatever happened, apt still reads its lists.
    local said
    if ! said=$(APT_CONFIG="$apt/apt.conf" "$real_apt_get" indextargets 2>&1 >/dev/null); then
        fail "apt no longer reads its source lists: $said"
    fi
    if [ "$failures" -ne "$failures_before" ]; then
        echo "--- its output:"; cat "$work/out"
        echo "--- its messages:"; cat "$work/err"
        echo "--- the stand-ins' calls:"; cat "$state/log" 2>/dev/null
    fi
    rm -rf "$work"
}

# Runs that find the sources: the prefixes of the cached builds on the last line.
expect_prefixes() {
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(tail -n1 "$work/out")" = "$expected_line" ] || fail "last line is not the prefixes"
}
# Runs that fail: with the script's own message, not on a failing command.
expect_failure() { # <message>
    [ "$status" -ne 0 ] || fail "exit status 0"
    grep -qF "$1" "$work/err" || fail "no message saying '$1'"
    ! grep -q "failed at line" "$work/err" || fail "stopped on a failing command, not with its message"
}

# A new machine: entries are made from the machine's deb entries (nothing from entries apt does
# not read, nor from those that have their deb-src twin), the lists are fetched once, and the
# cached builds are found.
run_case "no deb-src entry" mirror_lists ""
expect_prefixes
expect_entries "$mirror_lines" "$mirror_stanzas"
[ "$(grep -c '^apt-get .*update' "$state/log")" -eq 1 ] || fail "apt-get update did not run once"
end_case

# Entries that carry options keep them (apt refuses entries of one archive and suite that differ
# in them); the installation disc is left out.
run_case "options apt compares" options_lists ""
expect_prefixes
expect_entries "$options_lines" "$options_stanzas"
end_case

# An entry of an earlier version, which apt refuses, is made anew, or removed when there is
# nothing to add.
run_case "an earlier entry apt refuses" earlier_entry_lists ""
expect_prefixes
expect_entries "$options_lines" "$options_stanzas"
end_case

run_case "an earlier entry beside deb-src twins" twinned_earlier_lists ""
expect_prefixes
expect_entries "" ""
end_case

# --sources makes the entries and fetches the lists, and builds nothing.
run_case "sources only" mirror_lists "" --sources
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -s "$work/out" ] || fail "printed prefixes"
expect_entries "$mirror_lines" "$mirror_stanzas"
end_case

# A machine that has the entry and its lists: nothing is written and nothing fetched.
run_case "deb-src entry there" mirror_lists has-lists
expect_prefixes
! grep -q 'update' "$state/log" || fail "fetched lists again"
expect_entries "" ""
end_case

# A machine that cannot reach its archive: a message naming the missing source lists and the
# archives copied, with apt's own reason, a failing exit, and the entries removed again.
run_case "archive unreachable" mirror_lists unreachable
expect_failure "no source package cjson"
for uri in http://apt.example.net/site http://proxy.example.net:3142/debian \
    http://mirror.example.net/debian http://mirror.example.net/debian-security; do
    sed -n '/no source package cjson/,/apt-get update said/p' "$work/err" | tr -s ' ()' '\n' |
        grep -qxF "$uri" || fail "the message does not name $uri"
done
sed -n '/no source package cjson/,$p' "$work/err" | grep -q "Could not resolve 'mirror.example.net'" ||
    fail "the message does not give apt's reason"
! grep -q "deb.debian.org" "$work/err" || fail "the message names an archive the machine does not use"
expect_entries "" ""
end_case

# A machine whose apt refuses the entries made: they are removed at once, and apt's reason shown.
run_case "apt refuses the entry" mirror_lists refuse
expect_failure "could not read its source lists with the deb-src entries added"
grep -q "Malformed entry" "$work/err" || fail "the message does not give apt's reason"
! grep -q 'update' "$state/log" || fail "fetched lists with an entry apt refuses"
expect_entries "" ""
end_case

# A machine with no deb entry to copy: a message saying so, a failing exit, nothing written and
# nothing fetched.
run_case "no deb entry" no_deb_lists ""
expect_failure "no deb entry"
! grep -q 'update' "$state/log" || fail "fetched lists"
expect_entries "" ""
end_case

# A user who is not root, where nothing may ask (as in scripts/run-tests' lanes): sudo is not let
# ask, and the message says what to run as root.
VELKO_NO_PROMPT=1 run_case "not root, nothing may ask" mirror_lists uid=1000
expect_failure "run: $source_dir/scripts/windows-deps --sources"
grep -q '^sudo -n ' "$state/log" || fail "sudo was not told not to ask"
[ ! -f "$state/asked" ] || fail "sudo asked for a password"
expect_entries "" ""
end_case

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "windows-deps: every case passed"
