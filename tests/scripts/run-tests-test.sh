#!/usr/bin/env bash
# scripts/run-tests leaves nothing running when it ends: not when every stage passes, not when
# every stage fails, not when SIGTERM, SIGINT or SIGHUP stops it in the middle of its builds or of
# the Windows stage's tests, not when SIGKILL ends it or the whole group it was started in; and
# it stops nothing of the caller whose process group it shares. A stage whose tests CTest does not
# find fails. For a user who is not root and whose sudo asks for a password, what needs root is
# done before the lanes start: in a terminal sudo asks there, once, and the run goes on; without
# one the run fails at once, saying what to run as root. Nothing of the run is ever left stopped
# at a question nobody can answer.
# It runs from a copy of scripts/ in a temporary source tree, with stand-ins first on PATH for
# what it starts: Xvfb, cmake, ctest, Wine (whose server, like the real one, leaves the session of
# the program that started it), and apt's tools and sudo (tests/scripts/apt-stand-ins.sh). Each
# stand-in that keeps running notes its process id, and every one of them must be gone once the
# script has ended. Nothing is built, installed or displayed.
#   run-tests-test.sh SOURCE_DIR
set -uo pipefail
# As a user runs it, whatever runs this test (scripts/run-tests lets nothing ask).
unset VELKO_NO_PROMPT
source_dir=$1
source "$(dirname "$0")/apt-stand-ins.sh"
real_ctest=$(command -v ctest)
failures=0

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

# Whether a process runs (a zombie left to a parent that never reaps it does not).
running() { # <pid>
    local stat
    stat=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $stat != Z* ]]
}

# The stand-ins. $state/mode says how the builds and tests behave: fail (cmake fails at once),
# pass (everything passes; a test program of the plain stage leaves a process behind), builds
# (the builds run until stopped), windows (the Windows stage's tests run until stopped) or
# no-tests (the build trees hold no test, and the real CTest runs in them).
# $state/pids holds "<what> <pid>" for every process that keeps running; $state/log the calls of
# cmake, among those of apt's tools and sudo.
make_stand_ins() { # <bin> <state>
    local bin=$1 state=$2
    mkdir -p "$bin"
    cat >"$bin/Xvfb" <<EOF
#!/usr/bin/env bash
echo "Xvfb \$\$" >>"$state/pids"
while [ \$# -gt 0 ]; do
    if [ "\$1" = -displayfd ]; then eval "echo 99 >&\$2"; fi
    shift
done
exec sleep 1000
EOF
    cat >"$bin/cmake" <<EOF
#!/usr/bin/env bash
mode=\$(cat "$state/mode")
echo "cmake \$*"
echo "cmake \$*" >>"$state/log"
if [ "\$mode" = fail ]; then exit 1; fi
if [ "\$mode" = builds ]; then
    echo "cmake \$\$" >>"$state/pids"
    exec sleep 1000
fi
while [ \$# -gt 0 ]; do
    if [ "\$1" = -B ]; then mkdir -p "\$2"; fi
    shift
done
EOF
    cat >"$bin/ctest" <<EOF
#!/usr/bin/env bash
mode=\$(cat "$state/mode")
if [ "\$mode" = no-tests ]; then exec "$real_ctest" "\$@"; fi
if [ "\${PWD##*/}" = build-windows ]; then locale charmap >"$state/windows-charmap"; fi
if [ "\$mode" = windows ] && [ "\${PWD##*/}" = build-windows ]; then
    echo "ctest-windows \$\$" >>"$state/pids"
    exec sleep 1000
fi
if [ "\${PWD##*/}" = build ]; then
    sleep 1000 >/dev/null 2>&1 &
    echo "left-by-a-test \$!" >>"$state/pids"
fi
echo "100% tests passed, 0 tests failed out of 2"
EOF
    # wineboot starts the prefix's server, which leaves the session as Wine's does; wineserver -k
    # stops the server of \$WINEPREFIX, -w returns at once.
    cat >"$bin/wineboot" <<EOF
#!/usr/bin/env bash
setsid sleep 1000 </dev/null >/dev/null 2>&1 &
echo \$! >"\$WINEPREFIX/server"
echo "wine-server \$!" >>"$state/pids"
EOF
    cat >"$bin/wineserver" <<EOF
#!/usr/bin/env bash
if [ "\$1" = -k ] && [ -f "\$WINEPREFIX/server" ]; then kill "\$(cat "\$WINEPREFIX/server")"; fi
exit 0
EOF
    cat >"$bin/wine" <<EOF
#!/usr/bin/env bash
exit 0
EOF
    cat >"$bin/dpkg-query" <<EOF
#!/usr/bin/env bash
printf 'install ok installed'
EOF
    cat >"$bin/dpkg" <<EOF
#!/usr/bin/env bash
echo /usr/lib/cmake/JUCE/JUCEConfig.cmake
EOF
    local tool
    for tool in apt-get sudo; do
        printf '#!/usr/bin/env bash\necho "%s must not run here" >&2\nexit 1\n' "$tool" >"$bin/$tool"
    done
    chmod +x "$bin"/*
}

# Starts the script on a copy of scripts/, as CI starts it: from a caller in whose process group
# it runs, the caller here in a session of its own. The caller notes the script's exit status when
# the script ends, unless a signal meant for the script stopped the caller too. SIGINT is handled
# as a terminal's Ctrl-C finds it (a shell starts its background commands ignoring it).
# <user> is root (the dependencies' cross-build replaced by one that has them already), or
# "asked": one who is not root and whose sudo asks for a password, on a machine whose apt has no
# deb-src entry (the real cross-build script finds cached builds once the entry is made). With
# <terminal> yes, the session has a terminal (a pseudo-terminal, whose keys the test writes into
# the descriptor $keys).
start_case() { # <name> <mode> [<user> [<terminal>]]
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d)
    tree=$work/tree state=$work/state
    mkdir -p "$tree" "$state"
    cp -r "$source_dir/scripts" "$tree/"
    echo "$2" >"$state/mode"
    : >"$state/pids"
    : >"$state/log"
    make_stand_ins "$work/bin" "$state"
    # A login shell on a machine set up without a locale has none.
    local environment=(-u LANG -u LC_ALL -u LC_CTYPE PATH="$work/bin:$PATH" TMPDIR="$work")
    if [ "${3:-root}" = root ]; then
        printf '#!/usr/bin/env bash\necho /deps/prefix\n' >"$tree/scripts/windows-deps"
    else
        make_scratch_apt "$work/apt"
        echo "deb http://mirror.example.net/debian bookworm main" >"$work/apt/etc/sources.list"
        make_apt_stand_ins "$work/bin" "$state" "$work/apt"
        echo 1000 >"$state/uid"
        make_cached_builds "$work/cache" "$tree/scripts/windows-deps" >/dev/null
        environment+=(APT_CONFIG="$work/apt/apt.conf" VELKO_WINDOWS_DEPS_CACHE="$work/cache")
    fi
    printf '#!/usr/bin/env bash\nenv --default-signal=INT "$1" &\necho $! >"$2/script"\nwait $!\necho $? >"$2/status"\n' \
        >"$work/caller"
    chmod +x "$work/caller"
    keys=""
    if [ "${4:-no}" = yes ]; then
        mkfifo "$work/keys"
        exec {keys}<>"$work/keys"
        env "${environment[@]}" script -qfec "$work/caller $tree/scripts/run-tests $state" /dev/null \
            <"$work/keys" >"$work/out" 2>&1 &
    else
        env "${environment[@]}" setsid "$work/caller" "$tree/scripts/run-tests" "$state" \
            >"$work/out" 2>&1 </dev/null &
    fi
    caller=$!
    wait_for 5 '[ -s "$state/script" ]'
    script=$(cat "$state/script" 2>/dev/null)
    session=$(ps -o sid= -p "$script" 2>/dev/null | tr -d ' ')
}

# Waits up to <seconds> for <what> (a shell condition) to hold.
wait_for() { # <seconds> <what>
    local i
    for i in $(seq $(($1 * 10))); do
        if eval "$2"; then return 0; fi
        sleep 0.1
    done
    eval "$2"
}

# The processes of the script's session, with their state and command line.
session_processes() {
    if [ -n "$session" ]; then ps -s "$session" -o pid=,stat=,args= 2>/dev/null; fi
}

# Waits for the script and its caller to end, within <seconds>; sets status. The caller outlives
# the script unless <killed> says the signal was sent to the caller too.
wait_script() { # <seconds> [killed]
    status=none
    if ! wait_for "$1" '! running $caller'; then
        fail "still running $1 s after it was to end"
        local stopped
        stopped=$(session_processes | awk '$2 ~ /^T/')
        if [ -n "$stopped" ]; then fail "stopped, as at a question nobody answers:"$'\n'"$stopped"; fi
        return
    fi
    { wait "$caller"; } 2>/dev/null
    if [ -s "$state/status" ]; then
        status=$(cat "$state/status")
    elif [ "${2:-}" != killed ]; then
        fail "its caller, in whose process group it runs, was stopped with it"
    fi
}

# Every process a stand-in noted is gone (given a moment to go), and nothing is left of the
# script's session, nor of its temporary folders (the test's own files aside).
check_nothing_left() {
    local what pid
    while read -r what pid; do
        if ! wait_for 10 "! running $pid"; then fail "$what (process $pid) still runs"; fi
    done <"$state/pids"
    if ! wait_for 10 '[ -z "$(session_processes)" ]'; then
        fail "these processes of its session still run:"$'\n'"$(session_processes)"
    fi
    local left
    left=$(ls "$work" | grep -vxE 'tree|state|bin|out|caller|keys|apt|cache')
    if [ -n "$left" ]; then fail "it left these in its temporary folder: $left"; fi
}

end_case() {
    if [ "$failures" -ne "$failures_before" ]; then
        echo "--- its output:"; cat "$work/out"
        echo "--- the calls of cmake, apt and sudo:"; cat "$state/log"
    fi
    # What a failing script left: its session, and the processes that left it.
    local what pid
    if [ "$failures" -ne "$failures_before" ]; then
        if [ -n "$session" ]; then pkill -KILL -s "$session" 2>/dev/null; fi
        while read -r what pid; do kill -KILL "$pid" 2>/dev/null; done <"$state/pids"
    fi
    if [ -n "$keys" ]; then exec {keys}>&-; fi
    kill "$caller" 2>/dev/null
    wait "$caller" 2>/dev/null
    rm -rf "$work"
}

# Runs that end by themselves: the summary and status are the stages', and what the stages and
# the script started is gone (the virtual displays, the Wine server, what a test program left).
while IFS='|' read -r name mode expected summary; do
    start_case "$name" "$mode"
    wait_script 60
    case "$expected" in
        0) [ "$status" = 0 ] || fail "exit status $status, not 0" ;;
        *) [ "$status" != 0 ] || fail "exit status 0" ;;
    esac
    grep -qxE "$summary" "$work/out" || fail "the summary has no line '$summary'"
    for stage in plain sanitize; do
        grep -q "^\\[$stage\\] cmake " "$work/out" || fail "the $stage stage's lines are not marked"
    done
    grep -q '^Xvfb ' "$state/pids" || fail "no virtual display was started"
    if [ "$mode" = pass ] && [ "$(cat "$state/windows-charmap" 2>/dev/null)" != UTF-8 ]; then
        fail "the Windows stage's tests run without a UTF-8 locale, in which Wine names files"
    fi
    check_nothing_left
    end_case
done <<'EOF'
every-stage-fails|fail|non-zero|windows: not run \(the plain stage failed\)
every-stage-passes|pass|0|tests: 10 passed, 0 failed
no-tests-found|no-tests|non-zero|plain: FAILED in [0-9]+ s \(no test ran\)
EOF

# Runs stopped by a signal once what <mode> names runs: sent to the script alone, the script ends
# at once with the signal's status; SIGKILL sent to the group it was started in (its caller's)
# ends the caller too. Either way everything the script started goes with it.
while read -r name mode signal to expected; do
    start_case "$name" "$mode"
    case "$mode" in
        builds) ready='[ "$(grep -c "^cmake " "$state/pids")" -eq 2 ]' ;;
        windows) ready='grep -q "^ctest-windows " "$state/pids"' ;;
    esac
    if ! wait_for 60 "$ready"; then
        fail "what is to be stopped never ran"
    else
        if [ "$to" = group ]; then
            kill -"$signal" -- "-$(ps -o pgid= -p "$script" | tr -d ' ')"
            wait_script 30 killed
        else
            kill -"$signal" "$script"
            wait_script 30
        fi
        [ "$status" = "$expected" ] || fail "exit status $status, not $expected"
        check_nothing_left
    fi
    end_case
done <<'EOF'
term-during-builds          builds  TERM script 143
int-during-builds           builds  INT  script 130
hup-during-builds           builds  HUP  script 129
term-during-windows-tests   windows TERM script 143
kill-during-builds          builds  KILL script 137
kill-group-during-builds    builds  KILL group  none
kill-group-during-windows   windows KILL group  none
EOF

# A user who is not root and whose sudo asks for a password, on a machine without a deb-src
# entry, in a terminal: sudo asks once, before the lanes start, and the run goes on when answered;
# no lane asks.
start_case sudo-asks-in-a-terminal pass asked yes
wait_for 30 'grep -q "password for" "$work/out"' || fail "sudo never asked"
echo secret >&"$keys"
wait_script 60
[ "$status" = 0 ] || fail "exit status $status, not 0"
[ "$(cat "$state/asked" 2>/dev/null | wc -l)" -eq 1 ] || fail "sudo did not ask once"
awk '/^cmake / { lanes = 1 } /^sudo / && lanes { late = 1 } END { exit late }' "$state/log" ||
    fail "sudo ran after the lanes started"
check_nothing_left
end_case

# The same without a terminal, where sudo cannot ask: the run fails at once, before any build,
# saying what to run as root.
start_case sudo-without-a-terminal pass asked no
wait_script 30
[ "$status" != 0 ] || fail "exit status 0"
grep -qF "run: $tree/scripts/windows-deps --sources" "$work/out" ||
    fail "no message saying what to run as root"
! grep -q '^cmake ' "$state/log" || fail "the lanes started"
check_nothing_left
end_case

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "run-tests: every case passed"
