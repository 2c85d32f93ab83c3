#!/usr/bin/env bash
# The Debian package's rules against the project's own files, without a
# package build (that takes minutes; scripts/package --test builds, installs
# and starts it): the version is the project's, the package holds what CMake
# installs and lists nothing by hand, and it depends on the plugin packages
# that decide what plays, all of which the project's set-up installs too.
set -euo pipefail
root="$1"
fail=0

project=$(sed -n 's/^project(vidora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
packaged=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
[ "$project" = "$packaged" ] ||
    { echo "debian/changelog is at $packaged, the project at $project"; fail=1; }

for listed in "$root"/debian/*.install "$root"/debian/*.dirs "$root"/debian/install; do
    [ -e "$listed" ] && { echo "files listed by hand: ${listed#"$root"/}"; fail=1; }
done
grep -q -- '--buildsystem=cmake' "$root/debian/rules" ||
    { echo "debian/rules does not build with CMake's install rules"; fail=1; }

# The binary package's relations, one name a line, without versions.
relations=$(sed -n '/^Package: vidora$/,$p' "$root/debian/control" |
    awk '/^[A-Za-z-]+:/ { keep = /^(Depends|Recommends):/ } keep && /^ / { print }' |
    tr -d ' ,' | grep -v '^\${' | sed 's/(.*//')
grep -q '\${shlibs:Depends}' "$root/debian/control" || { echo "no \${shlibs:Depends}"; fail=1; }
for plugin in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
    gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-alsa gstreamer1.0-pulseaudio \
    gstreamer1.0-x libqt6svg6 fonts-liberation2 fonts-dejavu-core qt6-wayland; do
    grep -qx "$plugin" <<<"$relations" || { echo "the package does not bring $plugin"; fail=1; }
done
# Nothing the program's own set-up does not install for it.
source "$root/scripts/lib/setup.sh"
for p in $relations; do
    printf '%s\n' "${VIDORA_PACKAGES[@]}" | grep -qx "$p" ||
        { echo "$p is in the package's relations but not in setup.sh"; fail=1; }
done
[ $fail -eq 0 ] && echo "debian/: version $packaged, $(wc -w <<<"$relations") relations checked"
exit $fail
