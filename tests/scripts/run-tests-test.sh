#!/usr/bin/env bash
# scripts/run-tests leaves nothing running when it ends: not when every stage passes (a process a
# test left behind ignoring TERM included), not when every stage fails, not when SIGTERM, SIGINT
# or SIGHUP stops it in the middle of its builds or of the Windows stage's tests, not when SIGKILL
# ends it or the whole group it was started in (also once one lane has ended, and within the grace
# its cleanup gives after a TERM); and it stops nothing of the caller whose process group it
# shares. A stage whose tests CTest does not find, or that lacks a program it names, fails and says
# so; the Windows stage failing to get its libraries fails that stage alone, with the reason
# scripts/windows-deps gives, whole. In a terminal set to stop background jobs that write to it
# (stty tostop), the run ends all the same. The test programs keep their files in a home of the
# run's own: the user's home is left as it was. While it runs, another user of the machine can open
# nothing of the run's (its output, its logs, the tests' homes) but pass through the stages'
# temporary folder. Only the packages need root: a user who is not root is asked for a password
# once, at the start, when one is missing, and never when all are there; without a terminal the
# run then fails at once, saying what to run as root.
# It runs from a copy of scripts/ in a temporary source tree whose path holds a space, with
# stand-ins first on PATH for what it starts: Xvfb, cmake, ctest (which, in the ThreadSanitizer
# stage, reads the suppressions' file from TSAN_OPTIONS as the sanitizers do), Wine (whose server,
# like the real one, leaves the session of the program that started it), dpkg, apt-get, id and
# sudo (tests/scripts/sudo-stand-ins.sh), and in place of scripts/windows-deps. Each stand-in that
# keeps running notes its process id, and every one of them must be gone once the script has
# ended. Nothing is built, installed or displayed.
#   run-tests-test.sh SOURCE_DIR
set -uo pipefail
# As a user runs it, whatever runs this test (scripts/run-tests lets nothing ask).
unset VELKO_NO_PROMPT
source_dir=$1
source "$(dirname "$0")/sudo-stand-ins.sh"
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

# The stand-ins. $state/mode says how the builds and tests behave:
#   fail             cmake fails at once
#   pass             everything passes; a test program of the plain stage leaves a process
#                    behind that ignores TERM
#   builds           the builds run until stopped, and take a moment to stop
#   stubborn-builds  the builds run until stopped, ignoring TERM
#   sanitize-builds  the sanitizer stage's build runs until stopped, the rest passes
#   windows          the Windows stage's tests run until stopped
#   no-tests         the build trees hold no test, and the real CTest runs in them
#   missing-program  a test program (velko_dsp_tests) has no test in any tree
#   no-windows-deps  scripts/windows-deps fails, its reason holding colons and a version with an
#                    epoch, and a line of details said after it
#   deps-killed      scripts/windows-deps is killed before it can give its reason
# The test programs and Wine write into the home, as the real ones do (the product's folders, a
# cache, Wine's menu entries unless its menu builder is off).
# $state/pids holds "<what> <pid>" for every process that keeps running; $state/log the calls of
# cmake, apt-get and sudo; $state/missing the packages dpkg does not have; $state/tmpdir the
# stages' TMPDIR.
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
echo "\$TMPDIR" >>"$state/tmpdir"
echo "cmake \$*"
echo "cmake \$*" >>"$state/log"
case "\$mode:\$*" in
    fail:*) exit 1 ;;
    builds:*|sanitize-builds:*build-sanitize*)
        # As Ninja, it takes a moment to stop its compilers when told to stop, and notes that it
        # could.
        echo "cmake \$\$" >>"$state/pids"
        trap 'trap "" TERM; sleep 0.5; echo "cmake \$\$" >>"$state/stopped"; exit 143' TERM
        sleep 1000 &
        wait
        exit ;;
    stubborn-builds:*)
        echo "cmake \$\$" >>"$state/pids"
        trap '' TERM
        exec sleep 1000 ;;
esac
while [ \$# -gt 0 ]; do
    if [ "\$1" = -B ]; then mkdir -p "\$2"; fi
    shift
done
EOF
    cat >"$bin/ctest" <<EOF
#!/usr/bin/env bash
mode=\$(cat "$state/mode")
if [ "\$mode" = no-tests ]; then exec "$real_ctest" "\$@"; fi
# A listing: each program or test the pattern names has tests, but for one left out of the build.
if [ "\$1" = -N ]; then
    names=\${3#^(}
    names=\${names%%)*}
    IFS='|' read -r -a names <<<"\$names"
    n=0
    for name in "\${names[@]}"; do
        if [ "\$mode" = missing-program ] && [ "\$name" = velko_dsp_tests ]; then continue; fi
        echo "  Test #\$((n += 1)): \$name-0"
    done
    echo "Total Tests: \$n"
    exit 0
fi
if [ "\${PWD##*/}" = build-windows ]; then locale charmap >"$state/windows-charmap"; fi
# ThreadSanitizer's programs stop at once when they cannot read the suppressions' file named in
# TSAN_OPTIONS, where the sanitizers read a value in quotes up to the closing quote, any other up
# to the next space, comma or colon.
if [ "\${PWD##*/}" = build-thread ]; then
    suppressions=\${TSAN_OPTIONS#*suppressions=}
    case "\$suppressions" in
        [\"\']*)
            quote=\${suppressions:0:1}
            suppressions=\${suppressions:1}
            suppressions=\${suppressions%%"\$quote"*} ;;
        *) suppressions=\${suppressions%%[[:space:],:]*} ;;
    esac
    if [ ! -f "\$suppressions" ]; then
        echo "ThreadSanitizer: failed to read suppressions file '\$suppressions' (TSAN_OPTIONS=\$TSAN_OPTIONS)"
        exit 66
    fi
fi
if [ "\$mode" = windows ] && [ "\${PWD##*/}" = build-windows ]; then
    echo "ctest-windows \$\$" >>"$state/pids"
    exec sleep 1000
fi
if [ "\${PWD##*/}" = build ]; then
    (trap '' TERM; exec sleep 1000) >/dev/null 2>&1 &
    echo "left-by-a-test \$!" >>"$state/pids"
fi
mkdir -p "\${XDG_CONFIG_HOME:-\$HOME/.config}/Kestrow Audio/Velko/MIDI Programs" \\
    "\${XDG_CACHE_HOME:-\$HOME/.cache}/dconf"
echo "\${PWD##*/}" >>"\${XDG_CONFIG_HOME:-\$HOME/.config}/Kestrow Audio/Velko/MIDI Programs/Test.kapreset"
echo "\${PWD##*/}" >>"\${XDG_CACHE_HOME:-\$HOME/.cache}/dconf/user"
echo "100% tests passed, 0 tests failed out of 2"
EOF
    # wineboot starts the prefix's server, which leaves the session as Wine's does, and writes
    # menu entries for the prefix's programs into the home unless the menu builder is off;
    # wineserver -k stops the server of \$WINEPREFIX, -w returns at once.
    cat >"$bin/wineboot" <<EOF
#!/usr/bin/env bash
setsid sleep 1000 </dev/null >/dev/null 2>&1 &
echo \$! >"\$WINEPREFIX/server"
echo "wine-server \$!" >>"$state/pids"
if [[ \${WINEDLLOVERRIDES:-} != *winemenubuilder.exe=d* ]]; then
    mkdir -p "\$HOME/.config/menus" "\${XDG_DATA_HOME:-\$HOME/.local/share}/applications"
    touch "\$HOME/.config/menus/applications-merged" \\
        "\${XDG_DATA_HOME:-\$HOME/.local/share}/applications/wine-extension-txt.desktop"
fi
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
if ! grep -qxF "\${@: -1}" "$state/missing" 2>/dev/null; then printf 'install ok installed'; fi
EOF
    cat >"$bin/dpkg" <<EOF
#!/usr/bin/env bash
echo /usr/lib/cmake/JUCE/JUCEConfig.cmake
EOF
    # apt-get, which needs root (or sudo); install installs.
    cat >"$bin/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$*" >>"$state/log"
if [ "\$(id -u)" != 0 ] && [ -z "\${SUDO_USER:-}" ]; then
    echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)" >&2
    exit 100
fi
if [[ " \$* " = *" install "* ]]; then rm -f "$state/missing"; fi
exit 0
EOF
    make_sudo_stand_ins "$bin" "$state"
    chmod +x "$bin"/*
}

# Starts the script on a copy of scripts/, as CI starts it: from a caller in whose process group
# it runs, the caller here in a session of its own. The caller notes the script's exit status when
# the script ends, unless a signal meant for the script stopped the caller too. SIGINT is handled
# as a terminal's Ctrl-C finds it (a shell starts its background commands ignoring it).
# <user>: root; user, who is not root and whose sudo asks for a password; or missing, the same
# user on a machine that lacks a package. <terminal>: no; yes, a pseudo-terminal, whose keys the
# test writes into the descriptor $keys; or tostop, one set to stop background jobs that write to
# it. The user's home holds a MIDI program and a scale of the user's own, and its XDG folders are
# named, as a desktop session names them.
start_case() { # <name> <mode> [<user> [<terminal>]]
    case_name=$1
    failures_before=$failures
    work=$(mktemp -d)
    tree="$work/my tree" state=$work/state home=$work/home
    mkdir -p "$tree" "$state" "$home/.config/Kestrow Audio/Velko/MIDI Programs" \
        "$home/.config/Kestrow Audio/Scales"
    echo '{"patch": {"name": "Mine"}}' >"$home/.config/Kestrow Audio/Velko/MIDI Programs/Mine.kapreset"
    printf '! mine.scl\nMine\n1\n2/1\n' >"$home/.config/Kestrow Audio/Scales/mine.scl"
    home_before=$(home_listing)
    cp -r "$source_dir/scripts" "$tree/"
    echo "$2" >"$state/mode"
    : >"$state/pids"
    : >"$state/log"
    make_stand_ins "$work/bin" "$state"
    # The Windows libraries, or the reason they cannot be had. As the real one, it empties the
    # reason's file first.
    cat >"$tree/scripts/windows-deps" <<EOF
#!/usr/bin/env bash
echo "windows-deps \$*" >>"$state/log"
: >"\$VELKO_WINDOWS_DEPS_REASON"
case "\$(cat "$state/mode")" in
    no-windows-deps)
        reason="building libjpeg-turbo 1:3.1.3-4 failed: sed -i /^#ifndef/d win/jconfig.h.in (status 2)"
        echo "windows-deps: \$reason" >&2
        echo "windows-deps: sed: can't read win/jconfig.h.in: No such file or directory" >&2
        echo "\$reason" >"\$VELKO_WINDOWS_DEPS_REASON"
        exit 1 ;;
    deps-killed) kill -KILL \$\$ ;;
esac
echo /deps/prefix
EOF
    case "${3:-root}" in
        user) echo 1000 >"$state/uid" ;;
        missing) echo 1000 >"$state/uid"; echo wine >"$state/missing" ;;
    esac
    # A login shell on a machine set up without a locale has none.
    local environment=(-u LANG -u LC_ALL -u LC_CTYPE -u SUDO_USER PATH="$work/bin:$PATH" TMPDIR="$work"
        HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
        XDG_DATA_HOME="$home/.local/share")
    printf '#!/usr/bin/env bash\nenv --default-signal=INT "$1" &\necho $! >"$2/script"\nwait $!\necho $? >"$2/status"\n' \
        >"$work/caller"
    chmod +x "$work/caller"
    keys=""
    case "${4:-no}" in
        no)
            env "${environment[@]}" setsid "$work/caller" "$tree/scripts/run-tests" "$state" \
                >"$work/out" 2>&1 </dev/null & ;;
        *)
            local tostop=""
            if [ "$4" = tostop ]; then tostop="stty tostop; "; fi
            mkfifo "$work/keys"
            exec {keys}<>"$work/keys"
            env "${environment[@]}" script -qfec \
                "$tostop$(printf '%q ' "$work/caller" "$tree/scripts/run-tests" "$state")" /dev/null \
                <"$work/keys" >"$work/out" 2>&1 & ;;
    esac
    caller=$!
    wait_for 5 '[ -s "$state/script" ]'
    script=$(cat "$state/script" 2>/dev/null)
    session=$(ps -o sid= -p "$script" 2>/dev/null | tr -d ' ')
}

# The folders the script made in the temporary folder it was given (the test's own files aside).
run_folders() {
    ls "$work" | grep -vxE 'my tree|state|bin|out|caller|keys|home'
}

# While the script runs, another user can open nothing it made (its output, its life line, its
# logs and outcomes, the tests' homes), and can pass through its stages' TMPDIR, as through /tmp,
# where the script tests run cases as another user. Judged by the modes along each path, whoever
# runs the test: a path is open to others when every folder on the way down from the run's
# folders has an execute bit for group or others, and the path itself a read or write bit for
# them (066; 011 for the execute bits).
check_private() {
    local stages_tmp open
    stages_tmp=$(head -n1 "$state/tmpdir" 2>/dev/null)
    if [ -z "$stages_tmp" ] || [ -z "$(find "$stages_tmp" -maxdepth 0 -perm -001 2>/dev/null)" ]; then
        fail "other users cannot pass through the stages' TMPDIR ($stages_tmp)"
    fi
    open=$(run_folders | while read -r folder; do
        find "$work/$folder" -path "$stages_tmp" -prune -o \
            \( -perm /066 -printf '%M %p\n' , -type d ! -perm /011 -prune \) 2>/dev/null
    done)
    if [ -n "$open" ]; then fail "other users can open what the run made:"$'\n'"$open"; fi
}

# Every file of the user's home, with its contents' checksum.
home_listing() {
    (cd "$home" && find . -printf '%y %p\n' -type f -exec sha256sum {} + | sort)
}

# How many of the processes the stand-ins noted as <what> run.
running_count() { # <what>
    local what pid count=0
    while read -r what pid; do
        if [ "$what" = "$1" ] && running "$pid"; then count=$((count + 1)); fi
    done <"$state/pids"
    echo "$count"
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

# The processes of the script's session that run, with their state and command line (a zombie
# waiting for a parent to reap it has ended).
session_processes() {
    if [ -n "$session" ]; then ps -s "$session" -o pid=,stat=,args= 2>/dev/null | awk '$2 !~ /^Z/'; fi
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
# script's session, nor of its temporary folders (the test's own files aside); the user's home is
# as it was. With <promptly>, what the script started has nothing that ignores TERM, and so is to
# be gone within moments of the stand-ins, with no grace waited out for nothing.
check_nothing_left() { # [promptly]
    local what pid within=10
    while read -r what pid; do
        if ! wait_for 10 "! running $pid"; then fail "$what (process $pid) still runs"; fi
    done <"$state/pids"
    if [ "${1:-}" = promptly ]; then within=3; fi
    if ! wait_for "$within" '[ -z "$(session_processes)" ]'; then
        fail "these processes of its session still ran $within s after the stand-ins had gone:"$'\n'"$(session_processes)"
        wait_for 10 '[ -z "$(session_processes)" ]'
    fi
    local left
    left=$(run_folders)
    if [ -n "$left" ]; then fail "it left these in its temporary folder: $left"; fi
    if [ "$(home_listing)" != "$home_before" ]; then
        fail "the user's home changed:"$'\n'"$(diff <(echo "$home_before") <(home_listing))"
    fi
}

end_case() {
    if [ "$failures" -ne "$failures_before" ]; then
        echo "--- its output:"; cat "$work/out"
        echo "--- the calls of cmake, apt-get and sudo:"; cat "$state/log"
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
# The summary lines expected are separated by ';'. In a terminal set to stop background jobs that
# write to it, the run ends all the same. A user who is not root runs it with every package there
# without being asked anything.
while IFS='|' read -r name mode user terminal expected summary; do
    start_case "$name" "$mode" "$user" "$terminal"
    wait_script 60
    case "$expected" in
        0) [ "$status" = 0 ] || fail "exit status $status, not 0" ;;
        *) [ "$status" != 0 ] || fail "exit status 0" ;;
    esac
    IFS=';' read -r -a lines <<<"$summary"
    for line in "${lines[@]}"; do
        grep -qxE "$line" <(tr -d '\r' <"$work/out") || fail "the summary has no line '$line'"
    done
    for stage in plain sanitize; do
        grep -q "^\\[$stage\\] cmake " <(tr -d '\r' <"$work/out") ||
            fail "the $stage stage's lines are not marked"
    done
    grep -q '^Xvfb ' "$state/pids" || fail "no virtual display was started"
    if [ "$mode" = pass ]; then
        if [ "$(cat "$state/windows-charmap" 2>/dev/null)" != UTF-8 ]; then
            fail "the Windows stage's tests run without a UTF-8 locale, in which Wine names files"
        fi
        # The Windows libraries are asked for once (what it says, it says once), and built with.
        [ "$(grep -c '^windows-deps' "$state/log")" -eq 1 ] || fail "windows-deps did not run once"
        grep -q '^cmake .*-B build-windows .*-DVELKO_WINDOWS_DEPS=/deps/prefix' "$state/log" ||
            fail "the Windows build was not configured with the libraries' prefixes"
    fi
    ! grep -q '^sudo ' "$state/log" || fail "sudo was called"
    check_nothing_left
    end_case
done <<'EOF'
every-stage-fails|fail|root|no|non-zero|windows: not run \(the plain stage failed\)
every-stage-passes|pass|root|no|0|tests: 10 passed, 0 failed
no-tests-found|no-tests|root|no|non-zero|plain: FAILED in [0-9]+ s \(no test ran\)
a-program-missing|missing-program|root|no|non-zero|scalar: FAILED in [0-9]+ s \(no test of velko_dsp_tests\);thread: FAILED in [0-9]+ s \(no test of velko_dsp_tests\);windows: FAILED in [0-9]+ s \(no test of velko_dsp_tests\);plain: passed in [0-9]+ s;sanitize: passed in [0-9]+ s
no-windows-deps|no-windows-deps|root|no|non-zero|windows: FAILED in [0-9]+ s \(windows-deps: building libjpeg-turbo 1:3\.1\.3-4 failed: sed -i /\^#ifndef/d win/jconfig\.h\.in \(status 2\)\);plain: passed in [0-9]+ s;scalar: passed in [0-9]+ s;sanitize: passed in [0-9]+ s;thread: passed in [0-9]+ s;tests: 8 passed, 0 failed
windows-deps-killed|deps-killed|root|no|non-zero|windows: FAILED in [0-9]+ s \(windows-deps failed\);tests: 8 passed, 0 failed
terminal-stops-background-writers|pass|root|tostop|0|tests: 10 passed, 0 failed
not-root-nothing-missing|pass|user|no|0|tests: 10 passed, 0 failed
EOF

# Runs stopped by a signal once what <mode> names runs: sent to the script alone, the script ends
# at once with the signal's status; SIGKILL sent to the group it was started in (its caller's)
# ends the caller too. Either way everything the script started goes with it: what stops when told
# (the builds) is given the moment it takes, and the rest goes promptly where nothing ignores TERM. term+kill sends KILL a second after TERM, within the grace the
# cleanup gives what ignores TERM (as a container's stop with a short timeout, or a CI runner's
# cancel, does); lane-one-ended waits for the first lane to end before the kill.
while read -r name mode signal to expected; do
    start_case "$name" "$mode"
    case "$mode" in
        builds|stubborn-builds) ready='[ "$(grep -c "^cmake " "$state/pids")" -eq 2 ]' ;;
        windows) ready='grep -q "^ctest-windows " "$state/pids"' ;;
        sanitize-builds)
            ready='grep -q "^\[scalar\] === scalar" "$work/out" && [ "$(running_count Xvfb)" -eq 1 ]' ;;
    esac
    if ! wait_for 60 "$ready"; then
        fail "what is to be stopped never ran"
    else
        check_private
        case "$signal:$to" in
            *:group)
                kill -"$signal" -- "-$(ps -o pgid= -p "$script" | tr -d ' ')"
                wait_script 30 killed ;;
            term+kill:*)
                kill -TERM "$script"
                sleep 1
                kill -KILL "$script"
                wait_script 30 ;;
            *)
                kill -"$signal" "$script"
                wait_script 30 ;;
        esac
        [ "$status" = "$expected" ] || fail "exit status $status, not $expected"
        if [ "$mode" = builds ]; then
            wait_for 10 '[ "$(sort -u "$state/stopped" 2>/dev/null | wc -l)" -eq 2 ]' ||
                fail "the builds were not given the moment they take to stop"
        fi
        if [ "$mode" = stubborn-builds ]; then check_nothing_left; else check_nothing_left promptly; fi
    fi
    end_case
done <<'EOF'
term-during-builds          builds          TERM      script 143
int-during-builds           builds          INT       script 130
hup-during-builds           builds          HUP       script 129
term-during-windows-tests   windows         TERM      script 143
kill-during-builds          builds          KILL      script 137
kill-group-during-builds    builds          KILL      group  none
kill-group-during-windows   windows         KILL      group  none
kill-after-lane-one-ended   sanitize-builds KILL      script 137
term-then-kill-in-its-grace stubborn-builds term+kill script 137
EOF

# A user who is not root and whose sudo asks for a password, on a machine that lacks a package,
# in a terminal: sudo asks once, before the lanes start, and the run goes on when answered; no
# lane asks.
start_case sudo-asks-in-a-terminal pass missing yes
wait_for 30 'grep -q "password for" "$work/out"' || fail "sudo never asked"
echo secret >&"$keys"
wait_script 60
[ "$status" = 0 ] || fail "exit status $status, not 0"
[ "$(cat "$state/asked" 2>/dev/null | wc -l)" -eq 1 ] || fail "sudo did not ask once"
grep -q '^apt-get .*install .*wine' "$state/log" || fail "the missing package was not installed"
awk '/^cmake / { lanes = 1 } /^sudo / && lanes { late = 1 } END { exit late }' "$state/log" ||
    fail "sudo ran after the lanes started"
check_nothing_left
end_case

# The same without a terminal, where sudo cannot ask: the run fails at once, before any build,
# saying what to run as root.
start_case sudo-without-a-terminal pass missing no
wait_script 30
[ "$status" != 0 ] || fail "exit status 0"
grep -qF "As root, run: apt-get update && apt-get install --no-install-recommends wine" "$work/out" ||
    fail "no message saying what to run as root"
! grep -q '^cmake ' "$state/log" || fail "the lanes started"
check_nothing_left
end_case

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "run-tests: every case passed"
