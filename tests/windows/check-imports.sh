#!/usr/bin/env bash
# Checks the Windows build's products in the given build folder: each is a 64-bit PE image (PE32+,
# x86-64) and imports only DLLs that come with Windows itself, so that nothing beside the files needs
# a MinGW runtime (libgcc, libstdc++, winpthread) or a codec DLL. "Comes with Windows" is taken as
# "is one of the system DLLs of the wine prefix in WINEPREFIX", which holds Windows' own DLLs only.
#
#   check-imports.sh BUILD_FOLDER
set -euo pipefail
folder="$1"
system32="${WINEPREFIX:?WINEPREFIX must name a wine prefix}/drive_c/windows/system32"
artefacts="$folder/OrvaneHarmonicEnhancer_artefacts/Release"
products=(
    "$artefacts/VST3/Orvane Harmonic Enhancer.vst3/Contents/x86_64-win/Orvane Harmonic Enhancer.vst3"
    "$artefacts/Standalone/Orvane Harmonic Enhancer.exe"
    "$folder/bin/orvane-render.exe"
)

status=0
for product in "${products[@]}"; do
    name="${product#"$folder/"}"
    if [ ! -f "$product" ]; then
        echo "MISSING: $name" >&2
        status=1
        continue
    fi
    headers="$(x86_64-w64-mingw32-objdump -p "$product")"
    if ! grep -q '^Magic.*(PE32+)' <<<"$headers" || ! grep -q 'file format pei-x86-64' <<<"$headers"; then
        echo "NOT A 64-BIT PE IMAGE: $name" >&2
        status=1
    fi
    mapfile -t imports < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -fu)
    foreign=()
    for dll in "${imports[@]}"; do
        if [ -z "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
            foreign+=("$dll")
        fi
    done
    if [ ${#foreign[@]} -gt 0 ]; then
        echo "$name imports DLLs that do not come with Windows: ${foreign[*]}" >&2
        status=1
    else
        echo "$name: PE32+ x86-64, imports ${imports[*]}"
    fi
done
exit $status
