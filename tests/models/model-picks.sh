#!/bin/bash
# Fails when the program's code outside models/ picks a camera model out by
# its name or by its index: what sets a model apart is a field of its row in
# g_CameraModels. Usage: model-picks.sh <source tree>
#
# Comments are left out. It finds a model's name as a whole string literal,
# and an index as a number compared with a name holding "model" (or
# "Model"), a switch over such a name, a row taken by a fixed number, or an
# int constant named k...Model... given a number. A bounds check against 0
# is not a pick. A model index held under another name and compared with a
# number it cannot tell apart from any other compare.
set -euo pipefail
top=${1:?usage: model-picks.sh <source tree>}
cd "$top"

mapfile -t names < <(grep -oP '^\s*Model\("\K[^"]*' models/CameraModels.cpp)
rows=$(grep -oP 'constexpr int kCameraModelCount = \K[0-9]+' models/CameraModels.h)
if [[ ${#names[@]} -ne $rows ]]; then
  echo "model picks: read ${#names[@]} model names from models/CameraModels.cpp, the table has $rows rows" >&2
  exit 1
fi

# The program's folders: every top-level one but the table's own, the tests,
# the benchmarks, the device lab and build folders.
folders=()
for dir in */; do
  dir=${dir%/}
  case $dir in
  models | tests | bench | devicelab) continue ;;
  esac
  [[ -f $dir/CMakeCache.txt ]] && continue
  folders+=("$dir")
done
mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) | sort)

literals=$(mktemp)
trap 'rm -f "$literals"' EXIT
for name in "${names[@]}"; do
  printf '"%s"\n' "$name"
done >"$literals"

# A name holding "model" (or a call of one, "modelIndex()"), last in a chain
# of members ("host.cameraControls().modelIndex()").
model='(\w+\s*(\(\s*\))?\s*(\.|->)\s*)*\b\w*[Mm]odel\w*\s*(\(\s*\))?'
index_picks="$model"'\s*(==|!=)\s*\d'
index_picks+='|\b\d+\s*(==|!=)\s*'"$model"'\s*(?=[);,&|?:]|$)'
index_picks+="|$model"'\s*(<=?|>=?)\s*(?!0\b)\d'
index_picks+='|\bswitch\s*\(\s*'"$model"'\s*\)'
index_picks+='|g_CameraModels\s*\[\s*\d'
index_picks+='|\bconstexpr\s+(int|std::size_t|size_t)\s+k\w*Model\w*\s*=\s*\d'

found=0
for file in "${files[@]}"; do
  # Block comments on one line, then line comments (a "//" inside a string
  # is rare enough here).
  code=$(sed -e 's:/\*.*\*/::g' -e 's://.*$::' "$file")
  if hits=$(grep -nF -f "$literals" <<<"$code"); then
    sed "s|^|$file:|; s|\$|   <- a model's name|" <<<"$hits"
    found=1
  fi
  if hits=$(grep -nP "$index_picks" <<<"$code"); then
    sed "s|^|$file:|; s|\$|   <- a model's index|" <<<"$hits"
    found=1
  fi
done
if [[ $found -ne 0 ]]; then
  echo "model picks: the lines above pick a camera model by name or index outside models/; give its row a trait instead" >&2
  exit 1
fi
echo "model picks: none in ${#files[@]} files (${#names[@]} model names)"
