# Shared set-up for scripts/run and scripts/test: installs the system packages
# the build needs (only those missing), then configures and builds Release.
# Sourced, not executed; expects ROOT to be the repository root.

ORVANE_PACKAGES=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    xvfb xauth fonts-dejavu-core matchbox-window-manager x11-utils
    liblilv-dev lilv-utils lv2-dev sordi
    libgtest-dev libbenchmark-dev
    python3-numpy  # checks the analysis behind docs/measurements.md
)

orvane_log() { printf '==> %s\n' "$*"; }

orvane_install_packages() {
    local missing=()
    local pkg
    for pkg in "${ORVANE_PACKAGES[@]}"; do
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

orvane_build() {
    BUILD_DIR="${ORVANE_BUILD_DIR:-$ROOT/build}"
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orvane-ccache}"
    # Paths under the checkout hash as relative ones, so build folders share cached objects.
    export CCACHE_BASEDIR="$ROOT"
    local jobs
    jobs="$(nproc 2>/dev/null || echo 2)"
    orvane_log "Configuring Release build in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    orvane_log "Building with $jobs jobs"
    cmake --build "$BUILD_DIR" --parallel "$jobs"
}
