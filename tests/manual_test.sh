#!/usr/bin/env bash
# The manual page documents every option --help lists, and the sections a
# user looks for.
# Usage: manual_test.sh MANUAL_PAGE GRIDSIFT
set -euo pipefail
page=$1 gridsift=$2
failures=0
for option in $("$gridsift" --help | sed -n 's/^  --\([a-z][a-z-]*\).*/\1/p'); do
  # groff writes a dash of an option as "\-".
  if ! grep -q "^\.[BI]*R* *\\\\-\\\\-${option//-/\\\\-}\b" "$page"; then
    echo "the manual page does not describe --$option"
    failures=$((failures + 1))
  fi
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS '"FILE FORMAT"' '"EXIT STATUS"' DIAGNOSTICS \
  ENVIRONMENT FILES EXAMPLES '"SEE ALSO"' BUGS COPYRIGHT; do
  if ! grep -qx "\.SH $section" "$page"; then
    echo "the manual page has no section $section"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
