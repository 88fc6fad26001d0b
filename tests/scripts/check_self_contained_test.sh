#!/usr/bin/env bash
# scripts/check-self-contained on builds that name one path each: what it must
# let pass (the checkout, the build, the system's folders) and what it must
# flag (anything beside the checkout, however the path is spelt).
# Usage: check_self_contained_test.sh CHECKOUT WORK-DIR
set -euo pipefail
checkout=$(cd "$1" && pwd -P)
work=$2
rm -rf "$work"
mkdir -p "$work/build"
build=$(cd "$work/build" && pwd -P)
climb=$(printf '../%.0s' $(seq 1 40))

failed=0
# verdict|what the path is|the path, as a build names it
while IFS='|' read -r verdict what path; do
  printf 'VYR_SOME_DIR:PATH=%s\n' "$path" >"$build/CMakeCache.txt"
  if said=$("$checkout/scripts/check-self-contained" "$build" 2>&1); then got=pass; else got=flag; fi
  if [ "$got" = "$verdict" ]; then
    echo "ok: $what: $got ($path)"
  else
    echo "FAILED: $what: $got, expected $verdict ($path); the script said:"
    echo "$said"
    failed=1
  fi
done <<CASES
pass|the checkout itself|$checkout
pass|inside the checkout|$checkout/third_party/models
pass|a .. that stays inside the checkout|$checkout/build/../examples/pan_clip.mp4
pass|inside the build|$build/generated/models.h
pass|a system folder|/usr/include/GL
pass|a relative .. that comes back into the build|../build/generated/models.h
flag|a sibling whose name starts like the checkout's|$checkout-old/third_party/models
flag|a sibling named like the checkout plus a letter|${checkout}x
flag|a .. that climbs out of the checkout|$checkout/../elsewhere/models
flag|a relative .. that climbs out of the build|${climb}elsewhere/models
flag|the folder the checkout sits in|$(dirname "$checkout")
flag|a folder named like a system one|/usrlocal/include
flag|a user's folder|/home/someone/models
CASES

rm -rf "$work"
if [ "$failed" = 1 ]; then
  echo "check-self-contained lets a path outside the checkout pass, or flags one inside" >&2
  exit 1
fi
echo "check-self-contained: every case as expected"
