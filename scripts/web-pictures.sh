#!/usr/bin/env bash
# Takes the README's picture of the web panel, docs/web-panel.png: builds
# palvo (preset release) when needed, serves the simulated board and
# photographs the panel in headless Chromium through the browser test's
# script (tests/remote/web/panel_test.mjs --picture), installing its
# playwright-core first when it is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

palvo=build/release/cli/palvo
if [ ! -x "$palvo" ]; then
  cmake --preset release
  cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target palvo
fi
if [ ! -d tests/remote/web/node_modules/playwright-core ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/remote/web --prefer-offline --no-audit --no-fund
fi
node tests/remote/web/panel_test.mjs --palvo "$palvo" --picture docs/web-panel.png
