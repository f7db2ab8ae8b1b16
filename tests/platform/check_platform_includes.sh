#!/bin/sh
# check_platform_includes.sh <project folder>: no file under platform/
# includes engine code above the foundation. An include "x/y.h" is engine
# code when src/x/y.h exists for a folder x other than foundation and
# platform/x/y.h does not (platform folders are include roots too).
root="$1"
found=0
for file in $(find "$root/platform" -name '*.h' -o -name '*.cpp' -o -name '*.inl'); do
    for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$file"); do
        case "$header" in
            foundation/*) continue ;;
        esac
        if [ -f "$root/src/$header" ] && [ ! -f "$root/platform/$header" ]; then
            echo "${file#"$root"/} includes engine code: $header"
            found=1
        fi
    done
done
exit $found
