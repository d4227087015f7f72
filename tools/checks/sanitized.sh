#!/usr/bin/env bash
# Runs a command (R, Rscript, R CMD INSTALL) with g++'s AddressSanitizer and
# UndefinedBehaviorSanitizer runtimes loaded ahead of everything else, as a
# sanitized package needs when R itself was built without them.
#
# detect_leaks=0: R frees little at exit by design, so leak reports would be
# R's own; leaks are valgrind's business here. allocator_may_return_null=1:
# an allocation that cannot be had must come back as a failure that the code
# handles (std::bad_alloc, R's "cannot allocate"), as it does without the
# sanitizer, rather than end the process.
set -euo pipefail

asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
for lib in "$asan" "$ubsan"; do
  [ -e "$lib" ] || { echo "sanitized.sh: $lib not found (g++ without sanitizer runtimes?)" >&2; exit 2; }
done

export LD_PRELOAD="$asan:$ubsan${LD_PRELOAD:+:$LD_PRELOAD}"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=0:exitcode=86${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# Tests that measure the process's memory skip themselves under the
# sanitizers, whose allocator keeps freed memory in quarantine.
export BEXIL_SANITIZED=1
exec "$@"
