# Stand-ins for id and sudo, for the script tests (sourced): a user who is not root when
# <state>/uid says so, and sudo as it behaves for a user whose password it asks for. They keep
# their state in <state>, as files:
#   uid          the user's id (root, 0, without it)
#   ticket       sudo has had the password (it asks no more)
#   asked        a line each time sudo asked
#   log          every call of sudo, among those of other stand-ins
make_sudo_stand_ins() { # <bin> <state>
    local bin=$1 state=$2
    mkdir -p "$bin"
    cat >"$bin/id" <<EOF
#!/usr/bin/env bash
cat "$state/uid" 2>/dev/null || echo 0
EOF
    # sudo as it behaves for a user whose password it asks for: on the terminal, with echo off
    # (which stops a caller in the terminal's background until it is brought to the front), and
    # only once; it cannot ask without a terminal, nor with -n.
    cat >"$bin/sudo" <<EOF
#!/usr/bin/env bash
echo "sudo \$*" >>"$state/log"
if [ ! -f "$state/ticket" ]; then
    if [ "\$1" = -n ]; then echo "sudo: a password is required" >&2; exit 1; fi
    if ! { : </dev/tty; } 2>/dev/null; then
        echo "sudo: a terminal is required to read the password; either use the -S option to read from standard input or configure an askpass helper" >&2
        exit 1
    fi
    printf '[sudo] password for tester: ' >/dev/tty
    stty -echo </dev/tty
    read -r password </dev/tty
    stty echo </dev/tty
    echo >/dev/tty
    echo asked >>"$state/asked"
    if [ "\$password" != secret ]; then echo "sudo: 1 incorrect password attempt" >&2; exit 1; fi
    touch "$state/ticket"
fi
if [ "\$1" = -n ]; then shift; fi
# As the real sudo, it tells the command whose behalf it runs on.
export SUDO_USER=tester
exec "\$@"
EOF
    chmod +x "$bin/id" "$bin/sudo"
}
