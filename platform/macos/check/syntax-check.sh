#!/bin/sh
# Parses one source file as a Mac build compiles it; the compiler and its flags are the arguments.
#   syntax-check.sh COMPILER ARGUMENT...
# Fails when COMPILER is not installed: a check that cannot run must not pass.
compiler=$1
shift
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "$compiler is not installed (scripts/setup installs clang-19): the macOS compile check cannot run" >&2
    exit 1
fi
exec "$compiler" "$@"
