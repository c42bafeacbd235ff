#!/usr/bin/env bash
# The engine library exports exactly the names of its export map, nothing more.
set -euo pipefail
lib=$1 map=$2
want=$(sed -n '/global:/,/local:/p' "$map" | grep -Eo '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' | tr -d ' ;' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from the export map"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
