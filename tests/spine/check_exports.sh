#!/bin/sh
# Usage: check_exports.sh LIBRARY
# Fails unless the defined dynamic symbols of LIBRARY are exactly the ten player exports.
set -eu
expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
printf '%s\n' CreatePlayer DisposePlayer EnableDecorations Load Play RenderFrame \
    SetErrorNotify SetFrameNotify SetFrameSize Stop | LC_ALL=C sort >"$expected"
nm -D --defined-only "$1" | awk '{ print $3 }' | LC_ALL=C sort >"$actual"
if ! diff -u "$expected" "$actual"; then
    echo "the dynamic symbols of $1 differ from the ten exports (- missing, + extra)" >&2
    exit 1
fi
echo "exports: $(tr '\n' ' ' <"$actual")"
