# shellcheck shell=bash
# Builds the static libraries a Windows build of JUCE needs and Debian does not package for MinGW
# (libpng, libjpeg-turbo, FLAC, Ogg, Vorbis; zlib comes from libz-mingw-w64-dev), from Debian's own
# source packages of the versions installed for the Linux build, with cmake/x86_64-w64-mingw32.cmake.
# The sources come through `apt-get source` with a source list of our own: the system's apt
# configuration is left as it is.
#
# Sourced; expects ROOT to be the repository root. orvane_windows_deps sets ORVANE_WINDOWS_DEPS to
# the prefix holding include/ and lib/. The prefix is kept in a folder named after the versions of
# the packages, the compiler and this script, so a later run with the same ones reuses it at once:
#
#   ORVANE_WINDOWS_DEPS_CACHE   where those folders are kept (default ~/.cache/orvane-windows-deps)
#   ORVANE_WINDOWS_DEPS_KEEP_HOURS  after a build, other folders of the cache unused for this long
#                               are removed (default 24)
#   ORVANE_DEBIAN_MIRROR        the Debian mirror for the sources (default http://deb.debian.org)

# Source package and the installed Linux package whose version it is built at.
ORVANE_WINDOWS_DEP_SOURCES=(
    "libogg libogg-dev"
    "libvorbis libvorbis-dev"
    "flac libflac-dev"
    "libpng1.6 libpng-dev"
    "libjpeg-turbo libjpeg62-turbo-dev"
)

# The toolchain's CMake options for a static Release build installed into the prefix.
orvane_windows_dep_cmake() {
    local source_dir="$1" build_dir="$2" prefix="$3"
    shift 3
    if ! cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/x86_64-w64-mingw32.cmake" \
            -DORVANE_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$build_dir.log" 2>&1 \
        || ! cmake --build "$build_dir" --parallel "$(nproc)" >>"$build_dir.log" 2>&1 \
        || ! cmake --install "$build_dir" >>"$build_dir.log" 2>&1; then
        tail -n 40 "$build_dir.log"
        return 1
    fi
}

# Downloads and unpacks one source package into the current folder, at the given version if the
# mirror still has it, otherwise at the newest version it offers (a point release of the same
# upstream version after a security fix). Prints the version unpacked.
orvane_windows_dep_fetch() {
    local package="$1" wanted="$2"
    shift 2
    local apt_options=("$@")
    local versions
    versions="$(apt-cache "${apt_options[@]}" showsrc --only-source "$package" 2>/dev/null \
        | sed -n 's/^Version: //p' | sort -V -r -u)"
    local version
    for version in "$wanted" $versions; do
        rm -f ./*.dsc
        if apt-get "${apt_options[@]}" source --download-only -qq "$package=$version" >/dev/null 2>&1; then
            # apt checked the files against the signed source index; the maintainer's signature on
            # the .dsc needs keyrings that a build machine does not have.
            dpkg-source -x --no-check ./*.dsc "$package" >/dev/null || return 1
            printf '%s\n' "$version"
            return 0
        fi
    done
    echo "No source of $package could be downloaded" >&2
    return 1
}

orvane_windows_deps() {
    local cache="${ORVANE_WINDOWS_DEPS_CACHE:-$HOME/.cache/orvane-windows-deps}"
    local mirror="${ORVANE_DEBIAN_MIRROR:-http://deb.debian.org}"

    # The key: the installed versions, the cross compiler and this script.
    local description="" entry source binary version
    for entry in "${ORVANE_WINDOWS_DEP_SOURCES[@]}"; do
        read -r source binary <<<"$entry"
        version="$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null)" \
            || { echo "$binary is not installed" >&2; return 1; }
        description+="$source $version"$'\n'
    done
    description+="$(x86_64-w64-mingw32-g++-posix --version | head -n 1)"$'\n'
    description+="$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"$'\n'
    description+="$(sha256sum "$ROOT/scripts/windows-deps.sh" "$ROOT/cmake/x86_64-w64-mingw32.cmake" | cut -d ' ' -f 1)"
    local key
    key="$(printf '%s' "$description" | sha256sum | cut -c 1-16)"
    ORVANE_WINDOWS_DEPS="$cache/$key/prefix"
    export ORVANE_WINDOWS_DEPS
    if [ -f "$cache/$key/complete" ]; then
        orvane_log "Windows libraries: reusing $ORVANE_WINDOWS_DEPS"
        # Marks the folder as in use for orvane_windows_deps_prune.
        touch "$cache/$key/complete"
        return 0
    fi

    orvane_log "Windows libraries: building them into $ORVANE_WINDOWS_DEPS"
    local work="$cache/$key"
    rm -rf "$work"
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources.list.d" \
        "$work/src" "$work/build" "$ORVANE_WINDOWS_DEPS"
    local codename
    codename="$(. /etc/os-release && printf '%s' "$VERSION_CODENAME")"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat >"$work/apt/sources.list" <<SOURCES
deb-src [signed-by=$keyring] $mirror/debian $codename main
deb-src [signed-by=$keyring] $mirror/debian $codename-updates main
deb-src [signed-by=$keyring] $mirror/debian-security $codename-security main
SOURCES
    local apt_options=(
        -o Dir::Etc::SourceList="$work/apt/sources.list"
        -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
        -o Dir::State::Lists="$work/apt/lists"
        -o Dir::Cache="$work/apt/cache"
        -o Debug::NoLocking=1
        -o APT::Sandbox::User="$(id -un)"
    )
    apt-get "${apt_options[@]}" update -qq >"$work/apt/update.log" 2>&1 \
        || { cat "$work/apt/update.log"; return 1; }

    (
        set -e
        cd "$work/src"
        for entry in "${ORVANE_WINDOWS_DEP_SOURCES[@]}"; do
            read -r source binary <<<"$entry"
            version="$(dpkg-query -W -f='${source:Version}' "$binary")"
            version="$(orvane_windows_dep_fetch "$source" "$version" "${apt_options[@]}")"
            printf '%s %s\n' "$source" "$version" >>"$work/sources"
        done
    ) || return 1
    orvane_log "Windows libraries from Debian sources: $(paste -s -d ',' "$work/sources" | sed 's/,/, /g')"

    local prefix="$ORVANE_WINDOWS_DEPS" src="$work/src" build="$work/build"
    local zlib=(-DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
                -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a)
    orvane_windows_dep_cmake "$src/libogg" "$build/libogg" "$prefix" -DINSTALL_DOCS=OFF || return 1
    orvane_windows_dep_cmake "$src/libvorbis" "$build/libvorbis" "$prefix" || return 1
    # FLAC's build turns GCC's stack protector on for MinGW, which needs libssp at every link; the
    # library alone (no programs, no C++ wrapper, no Ogg FLAC: JUCE reads and writes native FLAC).
    orvane_windows_dep_cmake "$src/flac" "$build/flac" "$prefix" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF \
        -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF || return 1
    orvane_windows_dep_cmake "$src/libpng1.6" "$build/libpng" "$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
        -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF "${zlib[@]}" || return 1
    # The SIMD code needs nasm; JUCE's JPEG reader is not on any path the product uses.
    orvane_windows_dep_cmake "$src/libjpeg-turbo" "$build/libjpeg-turbo" "$prefix" -DENABLE_SHARED=OFF \
        -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF || return 1

    # JUCE's JPEG reader defines JPEG_INTERNALS and so also reads jpegint.h, which is not installed.
    cp "$src/libjpeg-turbo/jpegint.h" "$prefix/include/"
    # libjpeg's Windows jconfig.h leaves out its `boolean` typedef once rpcndr.h (from windows.h) has
    # defined one. JUCE includes jpeglib.h inside a namespace of its own after windows.h and then
    # names that namespace's `boolean`, so the typedef is made always; it is the same unsigned char
    # as rpcndr.h's, so the library and its users agree.
    sed -i '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
        "$prefix/include/jconfig.h"
    grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h" \
        || { echo "jconfig.h: the boolean typedef was not found" >&2; return 1; }

    # The sources and build folders are not needed any more; the prefix and the list of versions stay.
    rm -rf "$work/src" "$work/build" "$work/apt"
    touch "$work/complete"
    orvane_windows_deps_prune "$cache" "$key"
}

# Removes the cache's other key folders that no run has used for ORVANE_WINDOWS_DEPS_KEEP_HOURS
# (default 24) hours. Only folders of this script's own layout go: a name of 16 hex digits holding
# nothing but what orvane_windows_deps puts there. Checkouts at other versions of this script, with
# keys of their own, may share the cache and link their builds to their folders, so a folder used
# or built recently stays; each run that reuses a folder marks it as used.
#
#   orvane_windows_deps_prune CACHE CURRENT_KEY
orvane_windows_deps_prune() {
    local cache="$1" current="$2"
    local keep_minutes=$(( ${ORVANE_WINDOWS_DEPS_KEEP_HOURS:-24} * 60 ))
    local folder name
    for folder in "$cache"/*; do
        name="${folder##*/}"
        if [ ! -d "$folder" ] || [ -L "$folder" ] || [ ! -d "$folder/prefix" ] \
            || [[ ! "$name" =~ ^[0-9a-f]{16}$ ]] || [ "$name" = "$current" ]; then
            continue
        fi
        if [ -n "$(find "$folder" -mindepth 1 -maxdepth 1 ! -name complete ! -name prefix ! -name sources \
                    ! -name apt ! -name src ! -name build -print -quit)" ]; then
            continue
        fi
        # Used or changed recently: the folder itself or one of its entries.
        if [ -n "$(find "$folder" -maxdepth 1 -mmin "-$keep_minutes" -print -quit)" ]; then
            continue
        fi
        orvane_log "Windows libraries: removing $folder, unused for $((keep_minutes / 60)) hours"
        rm -rf "$folder"
    done
}
