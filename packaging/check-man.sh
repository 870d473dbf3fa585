#!/usr/bin/env bash
# Checks the manual pages as man-db and lintian read them.
#
#   check-man.sh PAGE...                 each page renders without a single warning from
#                                        man or groff (all warnings on), at 80 and 120
#                                        columns, and has a NAME line whatis can read
#   check-man.sh --options PROGRAM PAGE...
#                                        every long option PROGRAM --help names is
#                                        described in each page
#
# A Japanese page is rendered as man renders it for any UTF-8 locale: the input is
# taken as UTF-8 (preconv, groff -Kutf8) and set for a UTF-8 terminal.
set -uo pipefail
export LC_ALL=C.UTF-8
failed=0
fail() {
  echo "man: $*" >&2
  failed=1
}

if [ "${1:-}" = --options ]; then
  program=$2
  shift 2
  options=$("$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
  [ -n "$options" ] || fail "$program --help names no long option"
  for page in "$@"; do
    for option in $options; do
      # roff writes the dashes of an option as \-.
      grep -q -- "${option//-/\\\\-}" "$page" || fail "$page does not describe $option"
    done
  done
  [ $failed = 0 ] && echo "man: every option of $program --help is in $*"
  exit $failed
fi

for page in "$@"; do
  [ -r "$page" ] || { fail "$page is missing"; continue; }
  whatis=$(lexgrog "$page" 2>&1) || fail "$page: whatis cannot read its NAME section: $whatis"
  for width in 80 120; do
    # As lintian runs it, and as a user's man does.
    for command in "man --warnings -E UTF-8 -l -Tutf8 -Z" "man --warnings -l"; do
      # shellcheck disable=SC2086
      warnings=$(MANWIDTH=$width MAN_KEEP_FORMATTING=1 $command "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "$page at $width columns ($command):"$'\n'"$warnings"
    done
  done
done
[ $failed = 0 ] && echo "man: $# pages render without warnings"
exit $failed
