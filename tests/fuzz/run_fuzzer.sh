#!/usr/bin/env bash
# Runs one fuzz target (its command line given whole) with its chatter in a log,
# then shows the log's summary: the number of runs, the coverage, and on a crash
# the report and the input that caused it.
set -u
log=$(mktemp)
"$@" >"$log" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs|stat::)' "$log"
else
  tail -n 60 "$log"
fi
rm -f "$log"
exit "$status"
