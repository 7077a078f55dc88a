#!/usr/bin/env bash
# Checks which folders of the Windows libraries' cache scripts/windows-deps.sh removes after a build:
# the other keys' folders of its own layout that were not used for a day, and nothing else.
#
#   prune-deps-cache.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
orvane_log() { :; }
# shellcheck source=scripts/windows-deps.sh
source "$ROOT/scripts/windows-deps.sh"

cache="$(mktemp -d "${TMPDIR:-/tmp}/orvane-deps-cache.XXXXXX")"
trap 'rm -rf "$cache"' EXIT
current=0123456789abcdef

# name | entries (made as folders, except complete and sources) | age in hours | kept?
cases=(
    "$current|complete prefix sources|48|kept"
    "1111111111111111|complete prefix sources|48|removed"
    "2222222222222222|prefix apt src build|48|removed"
    "3333333333333333|complete prefix sources|1|kept"
    "4444444444444444|complete prefix sources notes.txt|48|kept"
    "5555555555555555|complete sources|48|kept"
    "not-a-key-folder|complete prefix sources|48|kept"
    "66666666666666666|complete prefix sources|48|kept"
    "7777777777777777|complete prefix sources .hidden|48|kept"
)

for entry in "${cases[@]}"; do
    IFS='|' read -r name entries hours _ <<<"$entry"
    mkdir -p "$cache/$name"
    for item in $entries; do
        case "$item" in
            complete | sources | *.txt | .hidden) touch "$cache/$name/$item" ;;
            *) mkdir -p "$cache/$name/$item/lib" ;;
        esac
    done
    find "$cache/$name" -maxdepth 1 -exec touch -d "$hours hours ago" {} +
done
# A link that looks like a key folder leads elsewhere: it is not the cache's to remove.
mkdir -p "$cache/elsewhere/prefix"
ln -s "$cache/elsewhere" "$cache/8888888888888888"
touch -h -d "48 hours ago" "$cache/8888888888888888"
find "$cache/elsewhere" -maxdepth 1 -exec touch -d "48 hours ago" {} +

orvane_windows_deps_prune "$cache" "$current"

status=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name entries hours expected <<<"$entry"
    actual=removed
    [ -e "$cache/$name" ] && actual=kept
    if [ "$actual" != "$expected" ]; then
        echo "FAILED: $name ($entries, unused for $hours hours) was $actual, expected $expected" >&2
        status=1
    fi
done
if [ ! -d "$cache/elsewhere/prefix" ] || [ ! -L "$cache/8888888888888888" ]; then
    echo "FAILED: a link named like a key folder, or the folder it leads to, was removed" >&2
    status=1
fi
[ "$status" = 0 ] && echo "the cache kept and removed the expected folders (${#cases[@]} cases and a link)"
exit $status
