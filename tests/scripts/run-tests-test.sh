#!/usr/bin/env bash
# scripts/run-tests leaves nothing running when it ends: not when every stage passes, not when
# every stage fails, not when SIGTERM, SIGINT or SIGHUP stops it in the middle of its builds or of
# the Windows stage's tests; and it stops nothing of the caller whose process group it shares.
# It runs from a copy of scripts/ in a temporary source tree, with
# stand-ins first on PATH for what it starts: Xvfb, cmake, ctest, Wine (whose server, like the
# real one, leaves the session of the program that started it) and apt's tools. Each stand-in
# that keeps running notes its process id, and every one of them must be gone once the script
# has ended. Nothing is built, installed or displayed.
#   run-tests-test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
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
# (the builds run until stopped) or windows (the Windows stage's tests run until stopped).
# $state/pids holds "<what> <pid>" for every process that keeps running.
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

# Starts the script on a copy of scripts/ (the dependencies' cross-build replaced by one that has
# them already), as CI starts it: from a caller in whose process group it runs, the caller here in
# a session of its own. The caller notes the script's exit status when the script ends, unless a
# signal meant for the script stopped the caller too. SIGINT is handled as a terminal's Ctrl-C
# finds it (a shell starts its background commands ignoring it).
start_case() { # <name> <mode>
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d)
    tree=$work/tree state=$work/state
    mkdir -p "$tree" "$state"
    cp -r "$source_dir/scripts" "$tree/"
    printf '#!/usr/bin/env bash\necho /deps/prefix\n' >"$tree/scripts/windows-deps"
    echo "$2" >"$state/mode"
    : >"$state/pids"
    make_stand_ins "$work/bin" "$state"
    PATH="$work/bin:$PATH" TMPDIR="$work" setsid bash -c '
        env --default-signal=INT "$1" &
        echo $! >"$2/script"
        wait $!
        echo $? >"$2/status"' caller "$tree/scripts/run-tests" "$state" >"$work/out" 2>&1 </dev/null &
    caller=$!
    wait_for 5 '[ -s "$state/script" ]'
    script=$(cat "$state/script" 2>/dev/null)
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

# Waits for the script and its caller to end, within <seconds>; sets status.
wait_script() { # <seconds>
    status=none
    if ! wait_for "$1" '! running $caller'; then
        fail "still running $1 s after it was to end"
        return
    fi
    wait "$caller"
    if [ -s "$state/status" ]; then
        status=$(cat "$state/status")
    else
        fail "its caller, in whose process group it runs, was stopped with it"
    fi
}

# Every process a stand-in noted is gone (given a moment to go).
check_nothing_left() {
    local what pid
    while read -r what pid; do
        if ! wait_for 3 "! running $pid"; then fail "$what (process $pid) still runs"; fi
    done <"$state/pids"
}

end_case() {
    if [ "$failures" -ne "$failures_before" ]; then
        echo "--- its output:"; cat "$work/out"
    fi
    # What a failing script left: its session, and the processes that left it.
    local what pid
    if [ "$failures" -ne "$failures_before" ]; then
        pkill -KILL -s "$caller" 2>/dev/null
        while read -r what pid; do kill -KILL "$pid" 2>/dev/null; done <"$state/pids"
    fi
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
    grep -qxF "$summary" "$work/out" || fail "the summary has no line '$summary'"
    for stage in plain sanitize; do
        grep -q "^\\[$stage\\] cmake " "$work/out" || fail "the $stage stage's lines are not marked"
    done
    grep -q '^Xvfb ' "$state/pids" || fail "no virtual display was started"
    check_nothing_left
    end_case
done <<'EOF'
every-stage-fails|fail|non-zero|windows: not run (the plain stage failed)
every-stage-passes|pass|0|tests: 10 passed, 0 failed
EOF

# Runs stopped by a signal to the script alone, once what <mode> names runs: the script ends at
# once with the signal's status, and everything it started goes with it.
while read -r name mode signal expected; do
    start_case "$name" "$mode"
    case "$mode" in
        builds) ready='[ "$(grep -c "^cmake " "$state/pids")" -eq 2 ]' ;;
        windows) ready='grep -q "^ctest-windows " "$state/pids"' ;;
    esac
    if ! wait_for 60 "$ready"; then
        fail "what is to be stopped never ran"
    else
        kill -"$signal" "$script"
        wait_script 30
        [ "$status" = "$expected" ] || fail "exit status $status, not $expected"
        check_nothing_left
    fi
    end_case
done <<'EOF'
term-during-builds          builds  TERM 143
int-during-builds           builds  INT  130
hup-during-builds           builds  HUP  129
term-during-windows-tests   windows TERM 143
EOF

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "run-tests: every case passed"
