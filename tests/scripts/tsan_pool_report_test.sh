#!/usr/bin/env bash
# Checks scripts/tsan-pool-report.sh, the test that decides whether the
# sanitizer stage runs a failed ThreadSanitizer program again, on the sample
# logs in tsan-logs/: retry-*.log must be retried (exit 0), fail-*.log must
# not (exit 1). Run by ctest; prints "N passed, N failed".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/tsan-pool-report.sh"
passed=0 failed=0
for log in "$here"/tsan-logs/*.log; do
  name=$(basename "$log")
  case $name in
    retry-*) want=0 ;;
    fail-*) want=1 ;;
    *) continue ;;
  esac
  why=$("$check" "$log")
  got=$?
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: exit $got, expected $want ($why)"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
