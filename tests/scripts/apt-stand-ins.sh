# Stand-in machines for apt, for the script tests (sourced). Nothing is fetched, installed or
# written outside the folders given:
#   make_scratch_apt <apt>     a machine's apt configuration, <apt>/apt.conf, for APT_CONFIG to
#                              name: the real apt-config and apt then read the source lists the
#                              test writes in <apt>/etc/ (sources.list and sources.list.d/), and
#                              keep their state and cache in <apt>, and nothing of the machine's
#   make_archive <dir> <suite> <package>...
#                              a Debian-style archive that apt reads offline (file:<dir>, under
#                              [trusted=yes]): the packages' sources, at version $apt_version, in
#                              its component main; contrib is there and empty
#   make_binary_archive <dir> <suite>
#                              a vendor's archive: binary packages only, no sources
#   make_flat_archive <dir>    a flat local repository (file:<dir> ./): a Packages file only
#   make_cached_builds <cache> <windows-deps script>
#                              finished builds in the dependency cache (below)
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

# The Release file of <dir>/dists/<suite>, listing the index files below it, unsigned.
release_file() { # <dir> <suite> <architectures>
    local dists=$1/dists/$2 file
    {
        printf 'Suite: %s\nCodename: %s\nComponents: main contrib\nArchitectures: %s\n' "$2" "$2" "$3"
        printf 'Date: %s\nSHA256:\n' "$(LC_ALL=C date -u -R)"
        (cd "$dists" && find . -type f ! -name Release | sed 's|^\./||' | sort |
            while read -r file; do
                printf ' %s %s %s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "$file"
            done)
    } >"$dists/Release.new"
    mv "$dists/Release.new" "$dists/Release"
}

make_archive() { # <dir> <suite> <package>...
    local dir=$1 suite=$2 package
    shift 2
    mkdir -p "$dir/dists/$suite/main/source" "$dir/dists/$suite/contrib/source"
    for package in "$@"; do
        printf 'Package: %s\nBinary: %s\nVersion: %s\nMaintainer: Tester <tester@example.org>\n' \
            "$package" "$package" "$apt_version"
        printf 'Architecture: any\nFormat: 3.0 (quilt)\nDirectory: pool/main/%s\nFiles:\n' "$package"
        printf ' d41d8cd98f00b204e9800998ecf8427e 0 %s_%s.dsc\n\n' "$package" "$apt_version"
    done >"$dir/dists/$suite/main/source/Sources"
    gzip -9nk "$dir/dists/$suite/main/source/Sources"
    : >"$dir/dists/$suite/contrib/source/Sources"
    release_file "$dir" "$suite" "amd64 source"
}

make_binary_archive() { # <dir> <suite>
    mkdir -p "$1/dists/$2/main/binary-amd64"
    : >"$1/dists/$2/main/binary-amd64/Packages"
    release_file "$1" "$2" amd64
}

make_flat_archive() { # <dir>
    mkdir -p "$1"
    : >"$1/Packages"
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
