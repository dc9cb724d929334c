#!/bin/sh
# Parses one source file as a Mac build compiles it; the compiler and its flags are the arguments.
#   syntax-check.sh COMPILER ARGUMENT...
# Exits 77, which CTest reports as skipped, when COMPILER is not installed.
compiler=$1
shift
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "$compiler is not installed: the macOS compile check is skipped"
    exit 77
fi
exec "$compiler" "$@"
