# Stand-in machines for apt, for the script tests (sourced). Nothing is fetched, installed or
# written outside the folders given:
#   make_scratch_apt <apt>     a machine's apt configuration, <apt>/apt.conf, for APT_CONFIG to
#                              name: the real apt-config and apt then read the source lists and
#                              preferences the test writes in <apt>/etc/ (sources.list,
#                              sources.list.d/, preferences.d/), the packages installed in
#                              <apt>/state/status, and keep their state and cache in <apt>, and
#                              nothing of the machine's
#   update_scratch_apt <apt>   fetches its package lists, as the machine's apt-get update does
#   make_installed <apt> <package> <version> [<source version>]
#                              a package installed on it (built from a source of another version)
#   make_archive <dir> <suite> <version> <package>...
#                              a Debian-style archive that apt reads offline (file:<dir>, under
#                              [trusted=yes]): the packages' sources, at <version>, in its
#                              component main, and the binary packages the Linux build uses of
#                              them, at <version>; contrib is there and empty
#   add_source_package <dir> <suite> <package> <version>
#                              a source package that can be fetched and unpacked (its files are
#                              there), holding nothing that builds, added to the archive
#   make_binary_archive <dir> <suite>
#                              a vendor's archive: binary packages only, no sources
#   make_flat_archive <dir>    a flat local repository (file:<dir> ./): a Packages file only
#   make_cached_builds <cache> <windows-deps script>
#                              finished builds in the dependency cache (below)
source "$(dirname "${BASH_SOURCE[0]}")/sudo-stand-ins.sh"
apt_version=1.0-1
real_apt_get=$(command -v apt-get)
architecture=$(dpkg --print-architecture)
# The binary package of each library that the Linux build uses.
declare -A binary_of=([cjson]=libcjson-dev [oscpack]=liboscpack-dev [libpng1.6]=libpng-dev
                      [libjpeg-turbo]=libjpeg62-turbo-dev [googletest]=libgtest-dev)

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
Dir::State::status "$1/state/status";
Dir::Cache "$1/cache/";
EOF
    : >"$1/state/status"
}

update_scratch_apt() { # <apt>
    local as=()
    if [ "$EUID" -eq 0 ]; then as=(-o APT::Sandbox::User=root); fi
    APT_CONFIG=$1/apt.conf apt-get -q "${as[@]}" update >/dev/null 2>&1
}

make_installed() { # <apt> <package> <version> [<source version>]
    printf 'Package: %s\nStatus: install ok installed\nArchitecture: %s\nVersion: %s\n' "$2" "$architecture" "$3"
    if [ -n "${4:-}" ]; then
        local package
        for package in "${!binary_of[@]}"; do
            if [ "${binary_of[$package]}" = "$2" ]; then printf 'Source: %s (%s)\n' "$package" "$4"; fi
        done
    fi
    printf 'Maintainer: Tester <tester@example.org>\nDescription: installed\n\n'
} >>"$1/state/status"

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

make_archive() { # <dir> <suite> <version> <package>...
    local dir=$1 suite=$2 version=$3 package
    shift 3
    mkdir -p "$dir/dists/$suite/main/source" "$dir/dists/$suite/contrib/source" \
        "$dir/dists/$suite/main/binary-$architecture"
    for package in "$@"; do
        printf 'Package: %s\nBinary: %s\nVersion: %s\nMaintainer: Tester <tester@example.org>\n' \
            "$package" "${binary_of[$package]}" "$version"
        printf 'Architecture: any\nFormat: 3.0 (quilt)\nDirectory: pool/main/%s\nFiles:\n' "$package"
        printf ' d41d8cd98f00b204e9800998ecf8427e 0 %s_%s.dsc\n\n' "$package" "${version#*:}"
    done >"$dir/dists/$suite/main/source/Sources"
    for package in "$@"; do
        printf 'Package: %s\nSource: %s\nVersion: %s\nArchitecture: %s\n' "${binary_of[$package]}" \
            "$package" "$version" "$architecture"
        printf 'Maintainer: Tester <tester@example.org>\nFilename: pool/main/%s/%s_%s_%s.deb\n' \
            "$package" "${binary_of[$package]}" "${version#*:}" "$architecture"
        printf 'Size: 0\nDescription: the library\n\n'
    done >"$dir/dists/$suite/main/binary-$architecture/Packages"
    # Compressed, so that apt keeps a copy in its lists (it reads a plain file: index in place).
    gzip -9nkf "$dir/dists/$suite/main/source/Sources"
    : >"$dir/dists/$suite/contrib/source/Sources"
    release_file "$dir" "$suite" "$architecture source"
}

add_source_package() { # <dir> <suite> <package> <version>
    local dir=$1 suite=$2 package=$3 version=$4 tree
    tree=$(mktemp -d)
    mkdir -p "$tree/$package/debian/source" "$dir/pool/main/$package" "$dir/dists/$suite/main/source"
    echo "3.0 (native)" >"$tree/$package/debian/source/format"
    printf 'Source: %s\nMaintainer: Tester <tester@example.org>\n\nPackage: %s\nArchitecture: any\nDescription: x\n' \
        "$package" "${binary_of[$package]}" >"$tree/$package/debian/control"
    printf '%s (%s) %s; urgency=low\n\n  * Test.\n\n -- Tester <tester@example.org>  Thu, 01 Jan 2026 00:00:00 +0000\n' \
        "$package" "$version" "$suite" >"$tree/$package/debian/changelog"
    (cd "$dir/pool/main/$package" && dpkg-source -q -b "$tree/$package" >/dev/null 2>&1)
    rm -rf "$tree"
    (cd "$dir" && dpkg-scansources pool/main/$package 2>/dev/null) >>"$dir/dists/$suite/main/source/Sources"
    gzip -9nkf "$dir/dists/$suite/main/source/Sources"
    release_file "$dir" "$suite" "$architecture source"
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
