#!/bin/bash
# Stands in for cp on PATH in the screen tests: records how it was called,
# then runs the real cp with the same arguments, under the name cp, so that its
# messages read as they would without the stand-in.
#
# CP_SHIM_LOG    a directory: each call writes its arguments (the command
#                name left out) into a new file call-1, call-2, ... in the
#                order in which the calls got there (several may run at
#                once), every argument followed by a NUL byte.
# CP_SHIM_NOISE  a byte count: before copying, that much text is written to
#                standard error, in lines of "cp-shim: noise".
# CP_SHIM_DELAY  seconds to wait before copying.
# CP_SHIM_FAIL   when set, nothing is copied: "cp-shim: failed" on standard
#                error and exit status 1 (after the delay).
log=${CP_SHIM_LOG:-}
if [ -n "$log" ]; then
    # The name is taken with noclobber (O_EXCL), so that calls running at
    # the same time never share one.
    n=1
    until (set -C; printf '%s\0' "$@" > "$log/call-$n") 2>/dev/null; do
        [ -d "$log" ] && [ -w "$log" ] || exit 126
        n=$((n + 1))
    done
fi
if [ -n "${CP_SHIM_NOISE:-}" ]; then
    yes 'cp-shim: noise' | head -c "$CP_SHIM_NOISE" >&2
fi
if [ -n "${CP_SHIM_DELAY:-}" ]; then
    # The wait ends with the stand-in: a cp that is ended takes its sleep along.
    trap 'kill $! 2>/dev/null; exit 143' TERM
    sleep "$CP_SHIM_DELAY" &
    wait $!
    trap - TERM
fi
if [ -n "${CP_SHIM_FAIL:-}" ]; then
    echo "cp-shim: failed" >&2
    exit 1
fi
for real in /bin/cp /usr/bin/cp; do
    if [ -x "$real" ]; then
        exec -a cp "$real" "$@"
    fi
done
echo "cp-shim: no cp in /bin or /usr/bin" >&2
exit 127
