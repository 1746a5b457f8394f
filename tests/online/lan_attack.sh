#!/usr/bin/env bash
# The full LAN-host attack (1,000 hostile connections by default) and its figure: the slowest
# login and game listing of a well-behaved player during the attack, which must stay within
# 100 ms. Run from the worktree after scripts/build; the build folder is $QEL_BUILD_DIR or build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QEL_BUILD_DIR:-$root/build}
limit_ms=${QEL_LAN_ATTACK_LIMIT_MS:-100}
export QEL_LAN_ATTACK_CONNECTIONS=${QEL_LAN_ATTACK_CONNECTIONS:-1000}
output=$(REX_qel_net_mode=lan "$build/bin/tests_online" \
  --gtest_filter='LanAttackTest.AWellBehavedPlayerIsServedAndNothingIsLost' 2>&1) || {
  echo "$output"
  exit 1
}
figure=$(grep -o 'slowest login and listing [0-9.]* ms of [0-9]*' <<<"$output")
echo "$QEL_LAN_ATTACK_CONNECTIONS hostile connections: $figure"
slowest=$(awk '{print $5}' <<<"$figure")
awk -v s="$slowest" -v l="$limit_ms" 'BEGIN { exit !(s <= l) }' || {
  echo "slower than $limit_ms ms" >&2
  exit 1
}
