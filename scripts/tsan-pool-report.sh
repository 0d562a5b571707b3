#!/usr/bin/env bash
# Tells whether a failed test program's log may be retried: answers 0 only
# when its first failure is a ThreadSanitizer report ("WARNING:
# ThreadSanitizer") with a stack on a thread of Qt's own thread pool, or the
# runtime's own shadow mapping failing (below), else 1.
# Prints one line saying why either way.
#
#   scripts/tsan-pool-report.sh LOG
#
# Programs that load the plug-in build its editor, whose skin images Qt
# converts on its thread pool; Qt's locks are invisible to the thread
# sanitizer, so a report on a pool thread now and then has nothing to do with
# our hand-overs. That is the one case scripts/test.sh runs a program again
# for. A pool thread is known by the name QThreadPool gives its threads
# ('Thread (pooled)') or by QThreadPool frames (QThreadPool,
# QThreadPoolThread, QThreadPoolPrivate) in its stack or in the stack that
# created it. One more case of the runtime's own, not of the program: its
# mapping of shadow memory asking for more bytes than the whole address space
# ("ThreadSanitizer failed to allocate 0x1ec3000016000 (541165879386112) bytes
# at address 100001d01000 (errno: 12)"; seen once in a dozen runs of a
# program loading the plug-in, at no fixed test), which this compiler's
# runtime does now and then where the system places a mapping outside the
# layout it knows. Anything else that comes first (an assertion failure, a crash,
# another sanitizer's report, a ThreadSanitizer report between threads of our
# own, a log with no failure in it) is no reason to retry.
# tests/scripts/tsan_pool_report_test.sh checks it on sample logs.
set -euo pipefail

[ $# -eq 1 ] && [ -r "$1" ] || { echo "usage: $0 LOG" >&2; exit 2; }

awk '
  function finish(ok, why) { print why; decided = 1; result = ok ? 0 : 1; exit }
  # A frame line of a sanitizer stack: "    #3 function file:line (module+0x12)".
  function isFrame(line) { return line ~ /^[ \t]+#[0-9]+ / }

  # Before the first failure: find it.
  !inReport {
    if ($0 ~ /WARNING: ThreadSanitizer: /) {
      inReport = 1
      kind = $0
      sub(/.*WARNING: ThreadSanitizer: /, "", kind)
      sub(/ \(pid=[0-9]+\).*/, "", kind)
      next
    }
    if ($0 ~ /ERROR: ThreadSanitizer failed to allocate 0x[0-9a-f]+ \([0-9]+\) bytes at address [0-9a-f]+ \(errno: 12\)/) {
      size = $0
      sub(/.*failed to allocate 0x[0-9a-f]+ \(/, "", size)
      sub(/\).*/, "", size)
      # 2^47 bytes: the user address space of x86-64.
      if (size + 0 > 140737488355328)
        finish(1, "shadow mapping of the sanitizer runtime failing, asking for " size " bytes, more than the address space")
    }
    if ($0 ~ /ERROR: [A-Za-z]*Sanitizer|runtime error:|Sanitizer:DEADLYSIGNAL|FATAL: ThreadSanitizer/ ||
        $0 ~ /^\[  FAILED  \]|: Failure$|terminate called|Assertion .* failed/ ||
        $0 ~ /Segmentation fault|Aborted|core dumped|^Killed/) {
      line = $0
      if (length(line) > 160) line = substr(line, 1, 160) "..."
      finish(0, "not a pool report: the first failure is: " line)
    }
    next
  }

  # Inside the report: its stacks, each under a header line that names its
  # thread ("... by thread T3:", "... by main thread:", "Thread T3 (...)
  # created by ... at:" for the stack that created T3).
  /^SUMMARY: ThreadSanitizer|^==================$/ { exit }
  /^  [^ ]/ {
    current = ""
    if (match($0, /^  Thread T[0-9]+/)) {
      current = substr($0, RSTART + 9, RLENGTH - 9)
      if ($0 ~ /Thread \(pooled\)/) pool[current] = 1
    } else if (match($0, /(by|in) thread T[0-9]+/)) {
      current = substr($0, RSTART, RLENGTH)
      sub(/.* thread /, "", current)
      accessed[current] = 1
    }
    next
  }
  isFrame($0) && current != "" && $0 ~ /QThreadPool/ { pool[current] = 1 }

  END {
    if (decided) exit result
    if (!inReport) { print "not a pool report: no failure found in the log"; exit 1 }
    for (t in accessed)
      if (t in pool) { print "ThreadSanitizer " kind " on thread " t " of Qt'"'"'s thread pool"; exit 0 }
    print "not a pool report: ThreadSanitizer " kind " between threads outside Qt'"'"'s thread pool"
    exit 1
  }
' "$1"
