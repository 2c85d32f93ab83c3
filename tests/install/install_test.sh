#!/usr/bin/env bash
# Installs into a scratch prefix and checks that the program, its desktop entry,
# its icon and its metainfo land in the standard places and validate.
set -euo pipefail
build="$1"
prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
for f in bin/vidora libexec/vidora/vidora-decoder share/applications/org.vidora.Vidora.desktop \
    share/metainfo/org.vidora.Vidora.metainfo.xml \
    share/icons/hicolor/scalable/apps/org.vidora.Vidora.svg share/icons/hicolor/16x16/apps/org.vidora.Vidora.png \
    share/icons/hicolor/256x256/apps/org.vidora.Vidora.png share/man/man1/vidora.1; do
    [ -e "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
[ -x "$prefix/bin/vidora" ] || { echo "bin/vidora is not executable"; fail=1; }
[ -x "$prefix/libexec/vidora/vidora-decoder" ] || { echo "vidora-decoder is not executable"; fail=1; }

desktop="$prefix/share/applications/org.vidora.Vidora.desktop"
echo "desktop-file-validate:"
desktop-file-validate "$desktop" || fail=1
# %F: the desktop hands over the files chosen with "Open with" as paths.
grep -qx 'Exec=vidora %F' "$desktop" || { echo "Exec must take the files"; fail=1; }
grep -q '^Comment\[ru\]=' "$desktop" || { echo "no Russian comment"; fail=1; }
grep -qx 'StartupNotify=true' "$desktop" || { echo "no StartupNotify"; fail=1; }
grep -qx 'StartupWMClass=vidora' "$desktop" || { echo "no StartupWMClass"; fail=1; }
# The menus' cache, brought up to date by the install where the tool exists.
if command -v update-desktop-database >/dev/null; then
    grep -q '^video/x-msvideo=.*org.vidora.Vidora.desktop' \
        "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
        { echo "the desktop database was not updated"; fail=1; }
fi
for mime in video/x-msvideo audio/x-wav video/mpeg; do
    grep -q "^MimeType=.*$mime;" "$desktop" || { echo "no $mime"; fail=1; }
done

echo "man page:"
# groff (Debian's man-db needs it) reports every fault of the page's markup.
warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/vidora.1" 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; fail=1; }

grep -q '<developer_name>' "$prefix/share/metainfo/org.vidora.Vidora.metainfo.xml" ||
    { echo "no developer in the metainfo"; fail=1; }

echo "appstreamcli validate:"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.vidora.Vidora.metainfo.xml" ||
    fail=1
exit $fail
