# Stand-ins for apt and sudo, for the script tests (sourced). Nothing is fetched, installed or
# written outside a scratch apt folder:
#   <apt>/apt.conf   the configuration APT_CONFIG names, pointing apt's folders into <apt>, so
#                    that the real apt-config and apt-get read these source lists and not the
#                    machine's
#   <apt>/etc/       sources.list and sources.list.d/, written by the test
# The stand-ins keep the machine's state in <state>, as files:
#   has-lists    the deb-src lists were fetched (apt-get update with a deb-src entry for the mirror
#                that holds the sources, http://mirror.example.net/debian, or given by the test);
#                apt-cache showsrc then lists version $apt_version
#   unreachable  apt-get update cannot reach the archive
#   refuse       apt refuses any list that holds an entry of ours, as it refuses a malformed one
#   log          every call of a stand-in
# and id and sudo from tests/scripts/sudo-stand-ins.sh, which keep theirs there too.
# apt-get and apt-cache read the real lists first, as apt does, and fail when apt cannot.
source "$(dirname "${BASH_SOURCE[0]}")/sudo-stand-ins.sh"
apt_version=1.0-1
real_apt_get=$(command -v apt-get)

# A scratch apt folder with no source list.
make_scratch_apt() { # <apt>
    mkdir -p "$1/etc/sources.list.d" "$1/etc/apt.conf.d" "$1/etc/preferences.d" \
        "$1/state/lists/partial" "$1/cache/archives/partial"
    cat >"$1/apt.conf" <<EOF
Dir::Etc "$1/etc/";
Dir::Etc::sourcelist "sources.list";
Dir::Etc::sourceparts "sources.list.d";
Dir::Etc::parts "apt.conf.d";
Dir::Etc::preferencesparts "preferences.d";
Dir::State "$1/state/";
Dir::Cache "$1/cache/";
EOF
}

make_apt_stand_ins() { # <bin> <state> <apt>
    local bin=$1 state=$2 apt=$3
    mkdir -p "$bin"
    # Whether the real apt reads the lists, with apt's own complaint when it does not.
    local reads="reads() {
    if [ -f '$state/refuse' ] && ls '$apt/etc/sources.list.d'/velko-deb-src.* >/dev/null 2>&1; then
        echo \"E: Malformed entry 1 in list file \$(ls '$apt/etc/sources.list.d'/velko-deb-src.* | head -n1) (Component)\"
        echo 'E: The list of sources could not be read.'
        return 1
    fi
    '$real_apt_get' indextargets >/dev/null
}"
    cat >"$bin/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$*" >>"$state/log"
$reads
if ! reads >&2; then exit 100; fi
for arg in "\$@"; do
    case "\$arg" in
        update)
            if [ -f "$state/unreachable" ]; then
                echo "Err:1 http://mirror.example.net/debian bookworm InRelease"
                echo "  Could not resolve 'mirror.example.net'"
                echo "E: Failed to fetch http://mirror.example.net/debian/dists/bookworm/InRelease"
                exit 100
            fi
            if "$real_apt_get" indextargets --no-release-info --format '\$(CREATED_BY) \$(REPO_URI)' |
                grep -qxF 'Sources http://mirror.example.net/debian/'; then
                touch "$state/has-lists"
            fi
            exit 0 ;;
        source)
            echo "E: You must put some 'deb-src' URIs in your sources.list" >&2
            exit 100 ;;
    esac
done
exec "$real_apt_get" "\$@"
EOF
    cat >"$bin/apt-cache" <<EOF
#!/usr/bin/env bash
echo "apt-cache \$*" >>"$state/log"
$reads
if ! reads >&2; then exit 100; fi
if [ "\$1" = showsrc ] && [ -f "$state/has-lists" ]; then
    printf 'Package: %s\nVersion: $apt_version\n\n' "\${@: -1}"
    exit 0
fi
echo "E: You must put some 'deb-src' URIs in your sources.list" >&2
exit 100
EOF
    chmod +x "$bin"/*
    make_sudo_stand_ins "$bin" "$state"
}

# A finished build of each package's version $apt_version in the dependency cache, as
# scripts/windows-deps leaves one; prints the prefixes, as the script's last line does.
make_cached_builds() { # <cache> <windows-deps script>
    local package recipe prefixes=()
    for package in cjson oscpack libpng1.6 libjpeg-turbo googletest; do
        recipe=$(grep -o "\[$package\]=[0-9]*" "$2" | head -n1 | cut -d= -f2)
        mkdir -p "$1/$package-$apt_version-r$recipe"
        touch "$1/$package-$apt_version-r$recipe/.complete"
        prefixes+=("$1/$package-$apt_version-r$recipe")
    done
    (IFS=';'; echo "${prefixes[*]}")
}
