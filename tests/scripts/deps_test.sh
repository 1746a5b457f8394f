#!/usr/bin/env bash
# scripts/deps on a system that has none of the listed packages, with dpkg-query, apt-get and
# sudo replaced by recorders: the install line names each package once, and the install is not
# quieted (a first run downloads for minutes, and apt's own output shows it moving).
#
#   deps_test.sh <source tree>
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$scratch/bin/apt-get" <<FAKE
#!/bin/sh
echo "\$*" >>"$scratch/apt-get.calls"
FAKE
cat >"$scratch/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
chmod +x "$scratch/bin/"*
# The script's other programs, and nothing else: a system program it comes to call without a
# recorder here is not found, rather than run for real.
for program in bash env id grep awk dirname; do
  ln -s "$(command -v "$program")" "$scratch/bin/$program"
done

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# A program named by its full path would pass the recorders by.
if grep -n -E '/(usr/)?s?bin/(apt|apt-get|dpkg|dpkg-query|sudo)\b' "$root/scripts/deps"; then
  echo "FAIL: scripts/deps names a package tool by its full path; not run"
  exit 1
fi
PATH="$scratch/bin" "$root/scripts/deps" >"$scratch/out" 2>&1 || fail "scripts/deps failed"
cat "$scratch/out"

listed=$(grep -v -E '^\s*(#|$)' "$root/scripts/packages.txt" | awk '{print $1}' | sort -u)
named=$(sed -n 's/^deps: installing //p' "$scratch/out" | tr ' ' '\n' | sed '/^$/d')
[[ -n "$named" ]] || fail "no \"deps: installing\" line"
repeated=$(sort <<<"$named" | uniq -d)
[[ -z "$repeated" ]] || fail "named more than once:" $repeated
[[ "$(sort -u <<<"$named")" == "$listed" ]] || fail "the names are not the list's"

install=$(grep -E '(^| )install( |$)' "$scratch/apt-get.calls" || true)
[[ -n "$install" ]] || fail "apt-get install was not run"
for word in $install; do
  case $word in
    -q | -qq | --quiet* | -q=*) fail "the install is quieted: apt-get $install" ;;
  esac
done
((failed == 0)) && echo "deps: every package named once, the install shows its progress"
exit "$failed"
