#!/bin/sh
# CTest's entry to the web panel's browser test: runs panel_test.mjs with
# node against the palvo executable given, and skips (exit status 77, with
# the reason) where node is missing; the script itself skips without
# Chromium or playwright-core (npm ci --prefix tests/remote/web installs it).
here=$(dirname "$0")
if ! command -v node >/dev/null 2>&1; then
  echo "panel_test: skipped: node is not installed (apt-get install nodejs)"
  exit 77
fi
exec node "$here/panel_test.mjs" --palvo "$1"
