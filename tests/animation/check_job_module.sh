#!/bin/sh
# check_job_module.sh <module>: the module defines no dynamic symbol but
# update_kernel and needs no library beyond libc and libm (sanitizer run
# times are allowed).
module="$1"
symbols=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort -u)
if [ "$symbols" != "update_kernel" ]; then
    echo "unexpected exports:"; echo "$symbols"; exit 1
fi
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in $needed; do
    case "$library" in
        libc.so.*|libm.so.*) ;;
        libasan.so.*|libubsan.so.*|libtsan.so.*) ;;
        *) echo "needs $library"; exit 1 ;;
    esac
done
echo "exports: $symbols; needs: $needed"
