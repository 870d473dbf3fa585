# Sourced by the tests that run over block devices with unreadable sectors, made by
# badsectors, whose run.sh the test holds in $run. Ends the test as skipped (77) where
# such devices cannot be made; else makes the scratch folder $dir, removed at the end.
# shellcheck shell=bash
skip() { echo "skipped: $*"; exit 77; }
((EUID == 0)) || skip "needs root to make loop devices"
[[ -e /dev/loop-control ]] || skip "no loop devices"
[[ -e /dev/fuse ]] || skip "no FUSE"
# shellcheck disable=SC2154  # run: set by the test that sources this
[[ -x $run ]] || skip "no badsectors tool at $run"

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
