#!/usr/bin/env bash
# Fails when the library page writes markup from strings. Its texts come from
# the server and from users (names, descriptions, tags, messages), so they
# are only ever rendered as text: no dangerouslySetInnerHTML and no
# innerHTML, outerHTML or insertAdjacentHTML anywhere under web/library.
#
#   scripts/lint-markup.sh [FOLDER]    (default: web/library)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$here/web/library}
if hits=$(grep -rnE 'dangerouslySetInnerHTML|innerHTML|outerHTML|insertAdjacentHTML' "$folder" --include='*.ts' --include='*.tsx' --include='*.js' --include='*.jsx' --include='*.html'); then
  echo "$hits" >&2
  echo "FAIL: the library page must render text as text, not as markup (see above)" >&2
  exit 1
fi
echo "markup lint: no markup from strings in ${folder#"$here"/}"
