# Shared by scripts/run and scripts/test: install what is missing from
# Debian's packages, then configure and build. Sourced, not run.

VIDORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What the program needs to build and run.
VIDORA_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libxcb1-dev fonts-liberation2 fonts-dejavu-core
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
    gstreamer1.0-x gstreamer1.0-alsa gstreamer1.0-pulseaudio
    googletest libgtest-dev libgmock-dev
)
# What the tests need on top.
VIDORA_TEST_PACKAGES=(
    xvfb openbox xdotool x11-utils imagemagick python3
    pulseaudio pulseaudio-utils desktop-file-utils appstream
    ffmpeg gstreamer1.0-plugins-base-apps pipewire pipewire-pulse wireplumber dbus-daemon
)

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
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# vidora_build DIR [cmake options...]
vidora_build() {
    local dir="$1"
    shift
    cmake -S "$VIDORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}
