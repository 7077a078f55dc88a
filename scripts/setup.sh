# shellcheck shell=bash disable=SC2034  # the lists are used by the scripts that source this file
# Shared set-up for scripts/run, scripts/test and the other scripts: installs the system packages
# that are missing, then configures and builds Release.
# Sourced, not executed; expects ROOT to be the repository root.

# What building and running the plug-ins and the renderer needs.
ORVANE_PACKAGES=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source patch
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    fonts-dejavu-core lv2-dev
)

# What the Windows build made on this machine needs: MinGW-w64's GCC with POSIX threads and its zlib,
# wine to run the result, the tools that fetch and unpack Debian's sources of the other libraries
# (scripts/windows-deps.sh) and zip for the release archive.
ORVANE_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64
    wine wine64 dpkg-dev debian-archive-keyring zip
)

# What the tests, benchmarks and sanitizer stages need on top.
ORVANE_TEST_PACKAGES=(
    xvfb xauth matchbox-window-manager x11-utils x11-apps
    xdotool  # clicks the Windows Standalone program's menu buttons under wine
    liblilv-dev lilv-utils sordi
    libgtest-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev
    g++-aarch64-linux-gnu qemu-user googletest
    python3-numpy  # checks the analysis behind docs/measurements.md and compares the Windows renders
    "${ORVANE_WINDOWS_PACKAGES[@]}"
)

# The Windows build's products: the VST3, the Standalone program and the renderer.
ORVANE_WINDOWS_TARGETS=(
    OrvaneHarmonicEnhancer_VST3 OrvaneHarmonicEnhancer_Standalone orvane-render
)

# The plug-in formats and the renderer: all that ./scripts/run installs.
ORVANE_PRODUCT_TARGETS=(
    OrvaneHarmonicEnhancer_LV2 OrvaneHarmonicEnhancer_VST3 OrvaneHarmonicEnhancer_Standalone orvane-render
)

orvane_log() { printf '==> %s\n' "$*"; }

# Installs what is missing of the build packages and of any further lists named, e.g.
# orvane_install_packages "${ORVANE_TEST_PACKAGES[@]}".
orvane_install_packages() {
    local missing=()
    local pkg
    for pkg in "${ORVANE_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        orvane_log "System packages: all present"
        return 0
    fi
    orvane_log "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

orvane_compiler_cache() {
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orvane-ccache}"
    # Paths under the checkout hash as relative ones, so build folders share cached objects.
    export CCACHE_BASEDIR="$ROOT"
}

# What the sanitizer builds report and how: every report stops the program, with the project's
# suppressions for third-party code.
orvane_sanitizer_environment() {
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/sanitizers/ubsan.supp"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/sanitizers/tsan.supp"
}

# Configures and builds Release in $BUILD_DIR. Arguments name the targets to build (default: all).
# ORVANE_BUILD_TESTS=OFF configures without the test and benchmark programs, so their packages need
# not be there; everything built either way is the same and a later full build reuses it.
orvane_build() {
    BUILD_DIR="${ORVANE_BUILD_DIR:-$ROOT/build}"
    orvane_compiler_cache
    local jobs
    jobs="$(nproc 2>/dev/null || echo 2)"
    local with_tests="${ORVANE_BUILD_TESTS:-ON}"
    orvane_log "Configuring Release build in $BUILD_DIR (tests and benchmarks: $with_tests)"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DORVANE_BUILD_TESTS="$with_tests" -DORVANE_BUILD_BENCHMARKS="$with_tests" >"$BUILD_DIR.configure.log" 2>&1 \
        || { cat "$BUILD_DIR.configure.log"; return 1; }
    local targets=()
    if [ $# -gt 0 ]; then
        targets=(--target "$@")
        orvane_log "Building $* with $jobs jobs"
    else
        orvane_log "Building everything with $jobs jobs"
    fi
    cmake --build "$BUILD_DIR" --parallel "$jobs" "${targets[@]}"
}

# Cross-builds the named targets for 64-bit Windows in the given folder (Release, MinGW-w64), with the
# libraries of scripts/windows-deps.sh, which it builds first if they are not there yet.
orvane_windows_build() {
    local folder="$1"
    shift
    orvane_compiler_cache
    # shellcheck source=scripts/windows-deps.sh
    source "$ROOT/scripts/windows-deps.sh"
    orvane_windows_deps || return 1
    mkdir -p "$folder"
    # The build reaches the libraries through a link in its own folder, so its compiler command lines
    # stay the same when the libraries' folder moves and the compiler cache keeps hitting.
    ln -sfn "$ORVANE_WINDOWS_DEPS" "$folder/windows-deps"
    orvane_log "Configuring the Windows build in $folder"
    cmake -S "$ROOT" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/x86_64-w64-mingw32.cmake" -DORVANE_WINDOWS_DEPS="$folder/windows-deps" \
        -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCHMARKS=OFF >"$folder.configure.log" 2>&1 \
        || { cat "$folder.configure.log"; return 1; }
    orvane_log "Building $* for Windows"
    cmake --build "$folder" --parallel "$(nproc 2>/dev/null || echo 2)" --target "$@"
}
