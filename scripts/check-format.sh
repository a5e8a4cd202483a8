#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the tree differs from what
# clang-format (the repository's .clang-format) makes of it. Fix with
#   clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
else
  mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
fi
drift=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || drift+=("$f")
done
if [ ${#drift[@]} -ne 0 ]; then
  echo "not formatted with clang-format:"
  printf '  %s\n' "${drift[@]}"
  exit 1
fi
echo "${#files[@]} files formatted"
