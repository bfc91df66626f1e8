#!/bin/bash
# The man page names exactly the options that --help prints, short and long,
# and in ENVIRONMENT every variable that --help names.
# Usage: man-options.sh <divari> <divari.1>
set -euo pipefail
program=$1
page=$2

help=$(QT_QPA_PLATFORM=offscreen "$program" --help)
# Option lines of --help: "  -h, --help", "  --connect", "  --settings-file <file>".
from_help=$(printf '%s\n' "$help" | grep -E '^ +-' | grep -oE '^ +(-[a-zA-Z], )?--[a-z0-9-]+' |
  grep -oE -- '--?[a-zA-Z0-9-]+' | sort -u)
# Option entries of the page: the .B/.BR/.BI line that opens each .TP item.
from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -A1 '^\.TP' | grep -E '^\.B[IR]? ' |
  sed 's/\\-/-/g' | grep -oE -- '(^|[ "])--?[a-zA-Z0-9-]+' | tr -d ' "' | sort -u)

if [[ -z "$from_help" ]]; then
  echo "no options found in --help" >&2
  exit 1
fi
if [[ "$from_help" != "$from_page" ]]; then
  echo "--help and the man page name different options:" >&2
  diff <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page") | sed 's/^</  only in --help:/; s/^>/  only in the page:/' | grep only >&2
  exit 1
fi
variables=$(printf '%s\n' "$help" | grep -oE 'DIVARI_[A-Z_]+' | sort -u)
from_environment=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$page" | grep -oE 'DIVARI_[A-Z_]+' | sort -u)
if [[ -z "$variables" || "$variables" != "$from_environment" ]]; then
  echo "--help and the page's ENVIRONMENT name different variables:" >&2
  diff <(printf '%s\n' "$variables") <(printf '%s\n' "$from_environment") >&2 || true
  exit 1
fi
echo "man page and --help agree on $(printf '%s\n' "$from_help" | wc -l) options"
