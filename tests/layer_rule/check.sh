#!/bin/bash
# Configures tests/layer_rule twice: the rule kept must configure, the rule broken must stop
# with the rule's message.
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake -S "$source_dir/tests/layer_rule" -B "$work/kept" -DQV_SOURCE_DIR="$source_dir" \
    -DQV_BREAK_RULE=OFF >"$work/kept.log" 2>&1; then
  cat "$work/kept.log"
  echo "FAIL: a library without Widgets was refused"
  exit 1
fi
if cmake -S "$source_dir/tests/layer_rule" -B "$work/broken" -DQV_SOURCE_DIR="$source_dir" \
    -DQV_BREAK_RULE=ON >"$work/broken.log" 2>&1; then
  echo "FAIL: a library that links Qt Widgets was let through"
  exit 1
fi
# CMake wraps its messages; the words are compared with the line breaks taken out.
if ! tr -s ' \n' ' ' <"$work/broken.log" |
    grep -q "job must not link Qt Widgets or Qt Gui, yet it does: job -> middle -> Qt6::Widgets"; then
  cat "$work/broken.log"
  echo "FAIL: the refusal does not name the chain"
  exit 1
fi
echo "the rule holds and refuses a break"
