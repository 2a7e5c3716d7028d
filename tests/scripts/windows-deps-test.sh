#!/usr/bin/env bash
# scripts/windows-deps on the machines it meets: each fetches the sources through an apt
# configuration in the dependency cache, made from the machine's entries, and finds the five
# packages at the versions the machine has (never those of a newer release it lists at a low
# priority), saying nothing of its own making; the machine's apt is left byte for byte as it was,
# and sudo is never called. The machines' source lists, preferences and installed packages lie in
# a scratch apt folder that APT_CONFIG names (tests/scripts/apt-stand-ins.sh); their archives are
# file: folders the test makes, which the real apt-get and apt-cache read offline: a mirror with
# the sources, the next release with newer ones, a vendor's archive with binary packages only, a
# flat local repository with a Packages file only, one that lacks a package. Nothing is built
# but where a build is to fail: the dependency cache already holds a finished build of each
# package's version, 1.0-1.
#   windows-deps-test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/apt-stand-ins.sh"
failures=0
packages=(cjson oscpack libpng1.6 libjpeg-turbo googletest)
# The test's own files are readable by the user some cases run as, whatever umask it is started
# with (the cases that concern a umask set it for the script).
umask 022

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
chmod 755 "$top"
R=$top/archives
make_archive "$R/mirror" bookworm "$apt_version" "${packages[@]}"
make_archive "$R/mirror" bookworm-updates "$apt_version" "${packages[@]}"
make_archive "$R/partial" bookworm "$apt_version" cjson oscpack libpng1.6 libjpeg-turbo
# The next release, whose versions no case's machine has.
newer_version=2.0-1
make_archive "$R/sid" sid "$newer_version" "${packages[@]}"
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

# Sets up a machine whose source lists, preferences and installed packages <lists> writes, and
# whose package lists are fetched, and a copy of the scripts whose windows-deps is run (readable by
# others, whatever the clone's modes); the dependency cache holds the finished builds.
start_case() { # <name> <lists>
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d -p "$top")
    chmod 755 "$work"
    apt=$work/apt state=$work/state cache=$work/cache tree=$work/tree
    mkdir -p "$state" "$cache" "$tree"
    chmod 777 "$state"
    cp -r "$source_dir/scripts" "$tree/"
    chmod -R a+rX "$tree"
    script=$tree/scripts/windows-deps
    make_scratch_apt "$apt"
    etc=$apt/etc
    "$2"
    update_scratch_apt "$apt"
    # (The machine's own fetch runs its hooks.)
    rm -f "$work/hooked"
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
    reason=$state/reason.$run
    (umask "${2:-022}"; "${as[@]}" env PATH="$work/bin:$PATH" APT_CONFIG="$apt/apt.conf" \
        VELKO_WINDOWS_DEPS_CACHE="$cache" HOME="$work" TMPDIR="$work/tmp" \
        VELKO_WINDOWS_DEPS_REASON="$reason" "$script" >"$out" 2>"$err" </dev/null)
    status=$?
}

# Runs that find the sources: the prefixes of the cached builds on the last line.
expect_prefixes() {
    [ "$status" -eq 0 ] || fail "run $run: exit status $status"
    [ "$(tail -n1 "$out")" = "$expected_line" ] || fail "run $run: the last line is not the prefixes"
}
# Runs that fail: with the script's own message, not on a failing command, and that message is
# the reason left for the caller, whole, on one line.
expect_failure() { # <message>
    [ "$status" -ne 0 ] || fail "run $run: exit status 0"
    grep -qF -- "$1" "$err" || fail "run $run: no message saying '$1'"
    ! grep -q "failed (status" "$err" || fail "run $run: stopped on a failing command, not with its message"
    expect_reason "$1"
}
expect_reason() { # <the reason's start>
    [ "$(wc -l <"$reason")" -eq 1 ] && [[ $(cat "$reason") == "$1"* ]] ||
        fail "run $run: the reason left is not one line starting '$1': $(cat "$reason" 2>/dev/null)"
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
    ! grep -qF "$newer_version" "$work"/err.* 2>/dev/null || fail "tried a version of the newer release"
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
# The next release listed at a low priority (to install a package from it by hand, as people
# do), and a machine that has some of the packages installed.
newer_release_lists() {
    echo "deb [trusted=yes] file:$R/sid sid main" >"$etc/sources.list.d/sid.list"
    printf 'Package: *\nPin: release n=sid\nPin-Priority: 100\n' >"$etc/preferences.d/sid"
    make_installed "$apt" libcjson-dev "$apt_version+b1" "$apt_version"
}
# As Debian 12 is installed: a stanza for two suites, with the deb-src line for one of them that
# guides have people add, and the next release at a low priority.
debian_lists() {
    newer_release_lists
    cat >"$etc/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: file:$R/mirror
Suites: bookworm bookworm-updates
Components: main
Trusted: yes
EOF
    echo "deb-src [trusted=yes] file:$R/mirror/ bookworm main" >"$etc/sources.list"
}
# Installed versions whose sources no archive lists: one newer than the mirror's (a security
# update that a point release has since replaced), built from the mirror's older one; one older
# than any listed, built from the version apt would upgrade it to.
unlisted_installed_lists() {
    mirror_lists
    newer_release_lists
    make_installed "$apt" libpng-dev 1.0-2
    make_installed "$apt" libgtest-dev 0.9-1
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
    if [ "$quiet" = quiet ] && grep -qE "note:|W:" "$err"; then fail "the fetch gave a note or warning"; fi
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
Debian's stanza, a deb-src line and the next release|debian_lists|root|022|quiet|^deb-src \[trusted=yes\] file:$R/mirror/ bookworm main$;^URIs: file:$R/mirror$;^Suites: bookworm-updates$;^Components: main$;^deb-src \[trusted=yes\] file:$R/sid sid main$|^Suites: bookworm bookworm-updates$
installed versions no archive lists|unlisted_installed_lists|user|022|quiet|file:$R/mirror|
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
    make_installed "$apt" libgtest-dev "$apt_version"
}
start_case "a package not found" partial_lists
run_script
expect_failure "apt lists no source package googletest $apt_version or older"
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

# --- A build that fails says which command failed, for what, and leaves that as the reason (whole,
# though the version holds a colon); the builds of other versions and of another clone's recipe
# are left as they are, and only a build not handed out for a month goes.
broken_lists() {
    mirror_lists
    echo "deb [trusted=yes] file:$work/broken bookworm main" >>"$etc/sources.list"
    add_source_package "$work/broken" bookworm cjson 1:1.0
    make_installed "$apt" libcjson-dev 1:1.0
    mkdir -p "$cache/cjson-1.0-1-r9" "$cache/cjson-0.9-1-r1"
    touch "$cache/cjson-1.0-1-r9/.complete" "$cache/cjson-0.9-1-r1/.complete"
    touch -d '40 days ago' "$cache/cjson-0.9-1-r1"
}
start_case "a build that fails" broken_lists
run_script
[ "$status" -ne 0 ] || fail "run $run: exit status 0"
expect_said 'building cjson 1:1.0: cmake -S "$source"' "does not say which command failed"
expect_reason 'building cjson 1:1.0: cmake -S "$source"'
[ -d "$cache/cjson-1.0-1-r9" ] || fail "removed the build of another clone's recipe"
[ -d "$cache/cjson-1.0-1-r1" ] || fail "removed the build of an older version"
# Fixed, it builds no more; the other version's build not used for a month goes.
sed -i "s|^deb .*/broken .*||" "$etc/sources.list"
: >"$apt/state/status"
machine_before=$(apt_hash "$apt")
run_script
expect_prefixes
[ -d "$cache/cjson-1.0-1-r9" ] || fail "removed the build of another clone's recipe"
[ ! -d "$cache/cjson-0.9-1-r1" ] || fail "kept a build not used for a month"
end_case

# --- Once fetched, the lists serve without the network: they are fetched again only when the
# entries change or a day has passed, and a fetch that fails then is a note.
own_mirror_lists() {
    cp -r "$R/mirror" "$work/mirror"
    echo "deb [trusted=yes] file:$work/mirror bookworm main" >"$etc/sources.list"
    local package
    for package in "${packages[@]}"; do make_installed "$apt" "${binary_of[$package]}" "$apt_version"; done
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
