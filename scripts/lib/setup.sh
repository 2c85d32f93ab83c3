# Shared by scripts/run and scripts/test: install what is missing from
# Debian's packages, then configure and build. Sourced, not run.

VIDORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What the program needs to build and run.
VIDORA_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libqt6svg6 qt6-wayland libxcb1-dev fonts-liberation2 fonts-dejavu-core
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
    gstreamer1.0-x gstreamer1.0-alsa gstreamer1.0-pulseaudio
    libseccomp-dev libseccomp2
)
# What the tests need on top. fonts-noto-core makes Noto Sans the default
# sans-serif face, as on the usual desktops: the window tests then show that
# the window draws in its own face whatever the desktop's is. icewm is the
# second window manager the full-screen tests run under; libxfixes3 lets
# them ask the X server whether the pointer is hidden.
VIDORA_TEST_PACKAGES=(
    googletest libgtest-dev libgmock-dev
    xvfb openbox icewm libxfixes3 xdotool x11-utils imagemagick python3 ffmpeg
    pulseaudio pulseaudio-utils desktop-file-utils appstream weston
    dbus-daemon dbus-bin python3-dbus python3-gi playerctl libglib2.0-bin fonts-noto-core
    gstreamer1.0-plugins-base-apps pipewire pipewire-pulse wireplumber clang-format
    clang
)

# What scripts/package needs on top of the build's packages to make and check
# the Debian package.
VIDORA_PACKAGE_TOOLS=(debhelper dpkg-dev lintian)

vidora_install() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing from Debian's packages (${#missing[@]}): ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# vidora_build PRESET [cmake options...] [--target TARGET]
# Configures and builds with one of CMakePresets.json's presets, into the
# folder the preset names.
vidora_build() {
    local preset="$1" target=()
    shift
    local options=()
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then
            target=(--target "$2")
            shift 2
        else
            options+=("$1")
            shift
        fi
    done
    (
        cd "$VIDORA_ROOT"
        cmake --preset "$preset" "${options[@]}" >/dev/null
        cmake --build --preset "$preset" --parallel "$(nproc)" "${target[@]}"
    )
}
