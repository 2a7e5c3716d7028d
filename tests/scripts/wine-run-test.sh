#!/usr/bin/env bash
# scripts/wine-run, which the Windows tests run through, with stand-ins first on PATH for wine,
# setarch and the cat that reads a process's personality. Where the kernel lets a program run
# without address randomization, the command runs once that way, its arguments, output and exit
# status untouched. Where it does not (setarch refused, as under a container's seccomp profile, or
# run without the personality taking effect), the command runs again only when it failed and Wine
# reported the start of a process dropped for the shared user data page, and no more than three
# times; a program that fails by itself, or with another message of Wine's, fails at once. Last,
# with the machine's own setarch where its kernel allows the personality, the program really runs
# with it. Nothing of Wine runs.
#   wine-run-test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
script=$source_dir/scripts/wine-run
failures=0

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dropped='err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018'

# The stand-ins. $state/setarch says what setarch does: allows (runs the command with the
# personality, which the stand-in cat reports), refuses (fails as a refused personality call does)
# or ignores (runs the command, the personality not taken). $state/wine lists what each start of
# wine does, one line a start (the last line for every later one): pass, fail, drop (Wine's line
# for a dropped start, then status 1), fail-other (another error of Wine's, then status 1) or
# drop-passing (a nested start dropped, the program passing all the same). Each start of wine
# appends "<personality> <WINEDEBUG> <arguments>" to $state/starts.
make_stand_ins() { # <bin> <state>
    local bin=$1 state=$2
    mkdir -p "$bin"
    cat >"$bin/setarch" <<EOF
#!/usr/bin/env bash
[ "\$2" = -R ] || { echo "stand-in setarch: expected -R: \$*" >&2; exit 2; }
arch=\$1
shift 2
case \$(cat "$state/setarch") in
    allows) STAND_IN_PERSONALITY=00040000 exec "\$@" ;;
    refuses)
        echo "setarch: failed to set personality to \$arch: Operation not permitted" >&2
        exit 1 ;;
    ignores) exec "\$@" ;;
esac
EOF
    cat >"$bin/cat" <<EOF
#!/usr/bin/env bash
if [ "\$*" = /proc/self/personality ]; then echo "\${STAND_IN_PERSONALITY:-00000000}"; exit 0; fi
exec /bin/cat "\$@"
EOF
    cat >"$bin/wine" <<EOF
#!/usr/bin/env bash
printf '%s %s' "\${STAND_IN_PERSONALITY:-00000000}" "\${WINEDEBUG-unset}" >>"$state/starts"
printf ' <%s>' "\$@" >>"$state/starts"
echo >>"$state/starts"
n=\$(wc -l <"$state/starts")
behaviour=\$(sed -n "\${n}p" "$state/wine")
[ -n "\$behaviour" ] || behaviour=\$(tail -n1 "$state/wine")
echo "program output \$n"
case \$behaviour in
    pass) exit 0 ;;
    fail) echo "[  FAILED  ] a test" >&2; exit 1 ;;
    drop) echo "$dropped" >&2; exit 1 ;;
    fail-other) echo "err:module:import_dll Library KERNEL32.dll not found: c0000135" >&2; exit 1 ;;
    drop-passing) echo "$dropped" >&2; exit 0 ;;
    status-*) exit "\${behaviour#status-}" ;;
esac
EOF
    chmod +x "$bin"/*
}

# <name> <setarch> <wine behaviours, comma-separated> <expected status> <expected starts>
#   <expected personality of every start>
cases=(
    "allowed_runs_once_without_randomization allows pass 0 1 00040000"
    "allowed_passes_a_failure_on_at_once allows fail 1 1 00040000"
    "allowed_passes_the_status_on allows status-7 7 1 00040000"
    "refused_retries_a_dropped_start refuses drop,pass 0 2 00000000"
    "refused_gives_up_after_three_drops refuses drop 1 3 00000000"
    "refused_fails_a_failing_program_at_once refuses fail 1 1 00000000"
    "refused_fails_another_wine_error_at_once refuses fail-other 1 1 00000000"
    "refused_keeps_a_passing_run_with_a_drop_in_it refuses drop-passing 0 1 00000000"
    "refused_passes_the_status_on refuses status-5 5 1 00000000"
    "not_taken_retries_a_dropped_start ignores drop,drop,pass 0 3 00000000"
)
for entry in "${cases[@]}"; do
    read -r case_name setarch behaviours want_status want_starts want_personality <<<"$entry"
    dir=$work/$case_name
    mkdir -p "$dir/state"
    make_stand_ins "$dir/bin" "$dir/state"
    echo "$setarch" >"$dir/state/setarch"
    tr , '\n' <<<"$behaviours" >"$dir/state/wine"
    : >"$dir/state/starts"
    PATH=$dir/bin:$PATH WINEDEBUG=-all "$script" wine 'C:\a program.exe' --flag "two words" \
        >"$dir/out" 2>"$dir/err" </dev/null
    status=$?
    [ "$status" -eq "$want_status" ] || fail "exit status $status, not $want_status"
    starts=$(wc -l <"$dir/state/starts")
    [ "$starts" -eq "$want_starts" ] || fail "wine started $starts times, not $want_starts"
    while read -r personality debug args; do
        [ "$personality" = "$want_personality" ] || fail "wine ran with personality $personality"
        [ "$debug" = "-all,err+virtual" ] || fail "WINEDEBUG was $debug"
        [ "$args" = "<C:\\a program.exe> <--flag> <two words>" ] || fail "arguments were $args"
    done <"$dir/state/starts"
    # Each start's output reaches the caller; so does every line of Wine's, and a note for each
    # start run again.
    [ "$(grep -c '^program output' "$dir/out")" -eq "$want_starts" ] ||
        fail "the output was: $(cat "$dir/out")"
    if grep -q '^drop' "$dir/state/wine"; then
        grep -qF "$dropped" "$dir/err" || fail "Wine's line is not shown: $(cat "$dir/err")"
    fi
    notes=$(grep -c '^wine-run: Wine dropped a start' "$dir/err")
    [ "$notes" -eq $((want_starts - 1)) ] || fail "$notes notes of a start run again"
done

# WINEDEBUG unset stays unset: Wine shows its errors by default, and the Debian wine script sets
# its own default only then.
case_name=winedebug_unset_stays_unset
dir=$work/$case_name
mkdir -p "$dir/state"
make_stand_ins "$dir/bin" "$dir/state"
echo allows >"$dir/state/setarch"
echo pass >"$dir/state/wine"
: >"$dir/state/starts"
(unset WINEDEBUG; PATH=$dir/bin:$PATH "$script" wine x.exe >/dev/null 2>&1)
read -r _ debug _ <"$dir/state/starts"
[ "$debug" = unset ] || fail "WINEDEBUG was $debug"

# The machine's own setarch and kernel: the program runs with address randomization off.
case_name=real_setarch
if setarch "$(uname -m)" -R true 2>/dev/null; then
    dir=$work/$case_name
    mkdir -p "$dir/bin"
    printf '#!/bin/sh\nexec /bin/cat /proc/self/personality\n' >"$dir/bin/wine"
    chmod +x "$dir/bin/wine"
    personality=$(PATH=$dir/bin:$PATH "$script" wine x.exe 2>&1)
    if ! [[ $personality =~ ^[0-9a-fA-F]+$ ]] || (( (0x$personality & 0x0040000) == 0 )); then
        fail "the program ran with personality $personality"
    fi
else
    echo "skipped [$case_name]: this kernel refuses to run a program without address randomization"
fi

if [ "$failures" -ne 0 ]; then
    echo "wine-run-test: $failures failures"
    exit 1
fi
echo "wine-run-test: all cases passed"
