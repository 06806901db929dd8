#!/usr/bin/env bash
# The drawing cost of the device cards: Chromium's renderer CPU per wall
# second with 64 cards on screen, each with a live link at 20 ms whose
# levels move on every answer (as with audio playing), against the same page
# with the cards hidden (links still running, nothing drawn), once with the
# devices answering at once and once paced to the shown page's answer rate
# (drawing costs the difference at the same rate); plus the longest animation
# frame while the cards are shown. Each page's line gives the load average.
# Then the drawing alone: the same cards with their values handed to them
# inside the page every 20 ms (no sockets), shown against hidden; through the
# links the figures move with the load of the machine far more. Last the
# platform's floor: a bare page with canvases of the meters' size at their
# places, each changed by one fillRect per tick at the live clock's rate
# (what any canvas-based meter of that size costs here), against the same
# page standing still.
#
#   bench/run ui-cards [SECONDS]     default: 10 per page
#   bench/ui-cards.sh SECONDS fed    only the drawing alone and the floor
#
# The devices are fake live links (tests/browser/cards_site.mjs) serving the
# site's static files straight from manager/site. Goals: the shown page below
# 10% of a core for drawing, no frame above 50 ms.
# Chromium and playwright-core come from scripts/setup.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec node "$root/bench/ui_cards.mjs" "${1:-10}" ${2:+"$2"}
