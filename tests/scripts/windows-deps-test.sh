#!/usr/bin/env bash
# scripts/windows-deps on the machines it meets: each fetches the sources through an apt
# configuration in the dependency cache, made from the machine's entries, and finds the five
# packages; the machine's apt is left byte for byte as it was, and sudo is never called. The
# machines' source lists lie in a scratch apt folder that APT_CONFIG names
# (tests/scripts/apt-stand-ins.sh); their archives are file: folders the test makes, which the
# real apt-get and apt-cache read offline: a mirror with the sources, a vendor's archive with
# binary packages only, a flat local repository with a Packages file only, one that lacks a
# package. Nothing is built: the dependency cache already holds a finished build of each
# package's version.
#   windows-deps-test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/apt-stand-ins.sh"
failures=0
packages=(cjson oscpack libpng1.6 libjpeg-turbo googletest)

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
chmod 755 "$top"
R=$top/archives
make_archive "$R/mirror" bookworm "${packages[@]}"
make_archive "$R/partial" bookworm cjson oscpack libpng1.6 libjpeg-turbo
make_binary_archive "$R/vendor" bookworm
make_flat_archive "$R/flat"

# Waits until <condition> holds, for <seconds> at most.
wait_for() { # <seconds> <condition>
    local deadline=$((SECONDS + $1))
    until eval "$2"; do
        if [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
        sleep 0.05
    done
}

# The machine's apt folder (configuration, lists and cache), hashed: names, modes and contents.
apt_hash() { # <apt>
    (cd "$1" && find . -printf '%p %m %s\n' | LC_ALL=C sort &&
        find . -type f -exec sha256sum {} + 2>/dev/null | LC_ALL=C sort) | sha256sum
}

# A user who is not root: nobody, when the test runs as root.
unprivileged() {
    if [ "$EUID" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}
# That user must reach the test's folder, as every user reaches /tmp.
if ! unprivileged test -x "$top"; then
    echo "FAIL: another user cannot reach $top (below TMPDIR=${TMPDIR:-/tmp}), which the cases run as"
    echo "  nobody need: make the folders above it searchable by others (chmod o+x)"
    exit 1
fi

# Sets up a machine whose source lists <lists> writes into its etc folder, and a copy of the
# scripts whose windows-deps is run; the dependency cache holds the finished builds.
start_case() { # <name> <lists>
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d -p "$top")
    chmod 755 "$work"
    apt=$work/apt state=$work/state cache=$work/cache tree=$work/tree
    mkdir -p "$state" "$cache" "$tree"
    chmod 777 "$state"
    cp -r "$source_dir/scripts" "$tree/"
    script=$tree/scripts/windows-deps
    make_scratch_apt "$apt"
    etc=$apt/etc
    "$2"
    make_sudo_stand_ins "$work/bin" "$state"
    expected_line=$(make_cached_builds "$cache" "$script")
    machine_before=$(apt_hash "$apt")
    run=0
}

# Runs the script (again) on the case's machine: its output in $out, its messages in $err, its
# exit status in $status. [user] is "root" (whoever runs the test) or "user" (unprivileged).
run_script() { # [user] [umask]
    run=$((run + 1))
    out=$work/out.$run err=$work/err.$run
    local as=()
    # (The stand-in id tells the truth.)
    echo "$EUID" >"$state/uid"
    if [ "${1:-root}" = user ]; then
        as=(unprivileged)
        if [ "$EUID" -eq 0 ]; then
            chown -R 65534:65534 "$cache"
            echo 65534 >"$state/uid"
        fi
    fi
    mkdir -p "$work/tmp"
    chmod 1777 "$work/tmp"
    (umask "${2:-022}"; "${as[@]}" env PATH="$work/bin:$PATH" APT_CONFIG="$apt/apt.conf" \
        VELKO_WINDOWS_DEPS_CACHE="$cache" HOME="$work" TMPDIR="$work/tmp" "$script" \
        >"$out" 2>"$err" </dev/null)
    status=$?
}

# Runs that find the sources: the prefixes of the cached builds on the last line.
expect_prefixes() {
    [ "$status" -eq 0 ] || fail "run $run: exit status $status"
    [ "$(tail -n1 "$out")" = "$expected_line" ] || fail "run $run: the last line is not the prefixes"
}
# Runs that fail: with the script's own message, not on a failing command.
expect_failure() { # <message>
    [ "$status" -ne 0 ] || fail "run $run: exit status 0"
    grep -qF "$1" "$err" || fail "run $run: no message saying '$1'"
    ! grep -q "failed at line" "$err" || fail "run $run: stopped on a failing command, not with its message"
}
expect_said() { # <text> <why>
    grep -qF -- "$1" "$err" || fail "run $run: $2 (no '$1')"
}

# The entries the script fetches through, both formats.
private_entries() { cat "$cache/apt/sources.list" "$cache/apt/sources.list.d/"* 2>/dev/null || true; }
# Whether they hold a line that <pattern> (grep -E) matches.
entries_hold() { grep -qE -- "$1" <<<"$(private_entries)"; }

end_case() {
    [ "$(apt_hash "$apt")" = "$machine_before" ] || fail "the machine's apt folder changed"
    ! grep -q '^sudo' "$state/log" 2>/dev/null || fail "sudo was called"
    [ ! -e "$work/hooked" ] || fail "ran the machine's update hooks"
    if [ "$failures" -ne "$failures_before" ]; then
        local i
        for ((i = 1; i <= run; i++)); do
            echo "--- run $i, its output:"; cat "$work/out.$i"
            echo "--- its messages:"; cat "$work/err.$i"
        done
        echo "--- the entries it fetched through:"; private_entries
        echo "--- the stand-ins' calls:"; cat "$state/log" 2>/dev/null
    fi
    rm -rf "$work"
}

# --- Machines whose entries include some that give no sources: judged by what apt lists.

vendor_lists() {
    cat >"$etc/sources.list" <<EOF
deb [trusted=yes] file:$R/vendor bookworm main
deb [trusted=yes] file:$R/mirror bookworm main
EOF
}
flat_lists() {
    cat >"$etc/sources.list" <<EOF
deb [trusted=yes] file:$R/flat ./
deb [trusted=yes] file:$R/mirror bookworm main
EOF
}
# Entries for the sources besides the deb ones: one-line ones (the mirror's twice, as deb and as
# deb-src), and a deb-src stanza alone; the installation disc is no archive.
deb_src_lists() {
    cat >"$etc/sources.list" <<EOF
deb cdrom:[Debian GNU/Linux 12.4.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm main
deb [trusted=yes] file:$R/mirror bookworm main
deb-src   [trusted=yes]   file:$R/mirror bookworm main # the same, spaced otherwise
deb-src [trusted=yes] file:$R/partial bookworm main
EOF
    printf 'Types: deb-src\nURIs: file:%s/vendor\nSuites: bookworm\nComponents: main\nTrusted: yes\n' \
        "$R" >"$etc/sources.list.d/vendor.sources"
}
# deb822 stanzas as people write them: a comment inside a stanza, components continued on a
# second line, a key written out in Signed-By with a line of spaces in it (apt reads it as part
# of the field, not as the end of the stanza), a disabled stanza, and files apt ignores.
deb822_lists() {
    cat >"$etc/sources.list.d/mirror.sources" <<EOF
Types: deb
URIs: file:$R/mirror
# The mirror nearest.
Suites: bookworm
Components: main
 contrib
Trusted: yes
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
$(printf '  \t')
 mQINBGRmirrorkey
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: file:$R/disabled
Suites: bookworm
Components: main
Enabled: no
EOF
    echo "deb [trusted=yes] file:$R/ignored bookworm main" >"$etc/sources.list.d/old.list.disabled"
    printf 'Types: deb\nURIs: file:%s/ignored\nSuites: bookworm\nComponents: main\n' "$R" \
        >"$etc/sources.list.d/old.sources.save"
}
# Lists written on Windows: CR LF line ends in both formats.
crlf_lists() {
    printf 'deb [trusted=yes] file:%s/vendor bookworm main\r\n' "$R" >"$etc/sources.list"
    printf 'Types: deb\r\nURIs: file:%s/mirror\r\nSuites: bookworm\r\nComponents: main\r\nTrusted: yes\r\n\r\nTypes: deb\r\nURIs: file:%s/flat\r\nSuites: ./\r\nTrusted: yes\r\n' \
        "$R" "$R" >"$etc/sources.list.d/mirror.sources"
}
mirror_lists() {
    echo "deb [trusted=yes] file:$R/mirror bookworm main" >"$etc/sources.list"
}

# Commands the machine's apt runs after a fetch of its own lists, which act on the machine's
# state: not on a fetch of the script's.
hooked_lists() {
    mirror_lists
    local hook
    for hook in Pre-Invoke Post-Invoke Post-Invoke-Success; do
        echo "APT::Update::$hook { \"touch $work/hooked\"; };"
    done >"$etc/apt.conf.d/50hooks"
}

# <name>|<lists>|<user>|<umask>|<quiet: the fetch must give no note>|<what the entries fetched
# through hold (grep -E), separated by ';'>|<what they do not hold (grep -E), or nothing>
while IFS='|' read -r name lists user mask quiet holds lacks; do
    start_case "$name" "$lists"
    run_script "$user" "$mask"
    expect_prefixes
    while read -r pattern; do
        [ -z "$pattern" ] || entries_hold "$pattern" || fail "the entries lack $pattern"
    done <<<"${holds//;/$'\n'}"
    if [ -n "$lacks" ] && entries_hold "$lacks"; then fail "the entries hold $lacks"; fi
    if [ "$quiet" = quiet ] && grep -q "note:" "$err"; then fail "the fetch gave a note"; fi
    end_case
done <<EOF
a vendor's archive without sources beside the mirror|vendor_lists|root|022||^deb-src \[trusted=yes\] file:$R/vendor bookworm main$;^deb-src \[trusted=yes\] file:$R/mirror bookworm main$|
a flat local repository beside the mirror|flat_lists|root|022||^deb-src \[trusted=yes\] file:$R/flat \./$|
deb-src entries of the machine's own|deb_src_lists|root|022||^deb-src \[trusted=yes\] file:$R/partial bookworm main$;^URIs: file:$R/vendor$|cdrom
deb822 stanzas|deb822_lists|root|022|quiet|^Types: deb-src$;^ contrib$;^ -----END PGP PUBLIC KEY BLOCK-----$;^[[:blank:]]+$|disabled|ignored|^#|^Types: deb$
CR LF line ends|crlf_lists|root|022||^Types: deb-src$;^Suites: \./$;file:$R/vendor bookworm main$|$(printf '\r')
umask 027|mirror_lists|root|027|quiet|file:$R/mirror|
umask 027, not root|mirror_lists|user|027|quiet|file:$R/mirror|
the machine's update hooks|hooked_lists|root|022|quiet|file:$R/mirror|
EOF

# Each entry once: the mirror's deb entry and its deb-src twin are one.
start_case "no entry twice" deb_src_lists
run_script
[ "$(private_entries | grep -c "file:$R/mirror")" -eq 1 ] || fail "the mirror's entry is not there once"
end_case

# --- A list that this user cannot read is left out, saying so.
unreadable_lists() {
    mirror_lists
    echo "deb [trusted=yes] file:$R/private bookworm main" >"$etc/sources.list.d/private.list"
    chmod 600 "$etc/sources.list.d/private.list"
}
start_case "a list the user cannot read" unreadable_lists
if [ "$EUID" -ne 0 ]; then chmod 000 "$etc/sources.list.d/private.list"; fi
machine_before=$(apt_hash "$apt")
run_script user
expect_prefixes
expect_said "$etc/sources.list.d/private.list" "no note naming the list left out"
! entries_hold "$R/private" || fail "copied the unreadable list"
end_case

# --- A package no entry gives: the message names it, the archives and suites tried, and what
# apt-get update said about them.
partial_lists() {
    cat >"$etc/sources.list" <<EOF
deb [trusted=yes] file:$R/partial bookworm main
deb [trusted=yes] file:$R/flat ./
EOF
}
start_case "a package not found" partial_lists
run_script
expect_failure "apt lists no source package googletest"
for words in "file:$R/partial bookworm" "file:$R/flat ./" "File not found - $R/flat/./Sources"; do
    expect_said "$words" "the message does not say what was tried and what apt said"
done
! grep -q "no source package.*cjson" "$err" || fail "names a package that was found"
end_case

# --- A machine with no entry to fetch sources through: comments, a disabled stanza, the
# installation disc, entries in files apt ignores.
no_entry_lists() {
    printf '# deb [trusted=yes] file:%s/mirror bookworm main\ndeb cdrom:[Debian GNU/Linux 12.4.0]/ bookworm main\n' \
        "$R" >"$etc/sources.list"
    printf 'Types: deb\nURIs: file:%s/mirror\nSuites: bookworm\nComponents: main\nEnabled: no\n' "$R" \
        >"$etc/sources.list.d/mirror.sources"
    echo "deb [trusted=yes] file:$R/mirror bookworm main" >"$etc/sources.list.d/old.list.disabled"
}
start_case "no entry" no_entry_lists
run_script
expect_failure "no deb or deb-src entry"
end_case

# --- Once fetched, the lists serve without the network: they are fetched again only when the
# entries change or a day has passed, and a fetch that fails then is a note.
own_mirror_lists() {
    cp -r "$R/mirror" "$work/mirror"
    echo "deb [trusted=yes] file:$work/mirror bookworm main" >"$etc/sources.list"
}
start_case "lists at hand" own_mirror_lists
run_script
expect_prefixes
expect_said "fetching the source package lists" "did not fetch the lists"
run_script
expect_prefixes
! grep -q "fetching" "$err" || fail "run $run: fetched the lists again"
echo "deb [trusted=yes] file:$R/vendor bookworm main" >>"$etc/sources.list"
machine_before=$(apt_hash "$apt")
run_script
expect_prefixes
expect_said "fetching the source package lists" "did not fetch the lists for the entries changed"
find "$cache/apt" -exec touch -d '2 days ago' {} +
rm -rf "$work/mirror"
run_script
expect_prefixes
expect_said "fetching the source package lists" "did not fetch the lists of two days ago"
expect_said "note: not every source package list could be fetched" "no note of the failed fetch"
expect_said "$work/mirror" "the note does not say what apt said"
end_case

# --- The entries an earlier version of the script added: not copied, and said once to be no
# longer needed, with the command that removes them.
earlier_lists() {
    mirror_lists
    echo "deb-src file:$R/gone bookworm main" >"$etc/sources.list.d/velko-deb-src.list"
    printf 'Types: deb-src\nURIs: file:%s/gone\nSuites: bookworm\nComponents: main\n' "$R" \
        >"$etc/sources.list.d/velko-deb-src.sources"
}
start_case "an earlier version's entries" earlier_lists
run_script
expect_prefixes
expect_said "rm -f $etc/sources.list.d/velko-deb-src.list $etc/sources.list.d/velko-deb-src.sources" \
    "no command that removes the earlier entries"
[ "$(grep -c 'no longer' "$err")" -eq 1 ] || fail "not said once that they are no longer needed"
! entries_hold "$R/gone" || fail "copied an earlier entry"
end_case

# --- Two runs at once on one cache: the second waits for the first, which holds it while it
# fetches (its apt-get update waits for the word to go on), and both find the sources.
start_case "two runs at once" mirror_lists
cat >"$work/bin/apt-get" <<EOF
#!/usr/bin/env bash
for arg in "\$@"; do
    if [ "\$arg" = update ]; then
        touch "$state/updating"
        deadline=\$((SECONDS + 20))
        until [ -f "$state/go" ] || [ "\$SECONDS" -ge "\$deadline" ]; do sleep 0.05; done
    fi
done
exec "$real_apt_get" "\$@"
EOF
chmod +x "$work/bin/apt-get"
run_script &
first=$!
wait_for 20 '[ -f "$state/updating" ]' || fail "the first run did not fetch"
run=1
run_script &
second=$!
wait_for 20 'grep -q "waiting for another run" "$work/err.2" 2>/dev/null' ||
    fail "the second run did not say it waits"
touch "$state/go"
wait "$first"; first_status=$?
wait "$second"; second_status=$?
for run in 1 2; do
    out=$work/out.$run
    if [ "$run" = 1 ]; then status=$first_status; else status=$second_status; fi
    expect_prefixes
done
end_case

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "windows-deps: every case passed"
