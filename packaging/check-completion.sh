#!/usr/bin/env bash
# Tab completion of trivot-cli as bash-completion runs it: the completion file is
# sourced after bash-completion's own functions, and each line of the table is
# completed with the cursor at its end, the words split as readline splits them.
#
#   check-completion.sh COMPLETION_FILE [PROGRAM]
#
# With PROGRAM, every long option its --help names must be offered too.
set -uo pipefail
export LC_ALL=C  # the order sort gives the candidates
completion=$(realpath "$1")
program=${2:+$(realpath "$2")}
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "completion: $library is missing (package bash-completion)" >&2; exit 1; }

scratch=$(mktemp -d /tmp/trivot-completion.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir folder
touch dl1.iso dl2.iso notes.txt ./-copy1

# shellcheck disable=SC1090
. "$library"
# shellcheck disable=SC1090
. "$completion"
complete -p trivot-cli >/dev/null || { echo "completion: no completion for trivot-cli" >&2; exit 1; }
# Outside a real completion compopt refuses to run; here it notes what it was asked.
compopt() {
  [[ " $* " != *" -o nospace "* ]] || nospace=1
  return 0
}

# The candidates for line $1, sorted, on one line; "(no space)" after them when the
# completion keeps the cursor on the word (an option that ends in "=").
candidates() {
  local line=$1 word
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  for word in $line; do
    # "=" is one of readline's word breaks: a word of its own.
    if [[ $word == *=* ]]; then
      COMP_WORDS+=("${word%%=*}" "=")
      [ -z "${word#*=}" ] || COMP_WORDS+=("${word#*=}")
    else
      COMP_WORDS+=("$word")
    fi
  done
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  nospace=0
  _trivot_cli trivot-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
  [ $nospace = 0 ] || echo "(no space)"
}

# line | candidates expected
cases=(
  "trivot-cli --ov|--overwrite"
  "trivot-cli --i|--ignore-size"
  "trivot-cli --rep|--report-svg= --report= (no space)"
  "trivot-cli --undec|--undecided= (no space)"
  "trivot-cli -|-- --check --hash-file= --hash-inputs --hash= --help --ignore-size --max-tries= --output= --overwrite --quiet --read-errors= --report-svg= --report= --reread-seconds= --sha256-file= --sha256= --undecided= --version -h -o -q"
  "trivot-cli --sha|--sha256-file= --sha256= (no space)"
  "trivot-cli --ch|--check"
  "trivot-cli --sha256-file n|notes.txt"
  "trivot-cli --sha256 |"
  "trivot-cli --max-tries=|"
  "trivot-cli --undecided=|ask ff stop"
  "trivot-cli --undecided=s|stop"
  "trivot-cli --read-errors=|continue stop"
  "trivot-cli --undecided |ask ff stop"
  "trivot-cli dl|dl1.iso dl2.iso"
  "trivot-cli dl1.iso dl2.iso |-copy1 dl1.iso dl2.iso folder notes.txt"
  "trivot-cli -o n|notes.txt"
  "trivot-cli --output n|notes.txt"
  "trivot-cli --output=n|notes.txt"
  "trivot-cli --report=f|folder"
  "trivot-cli --report-svg n|notes.txt"
  "trivot-cli -q -- -c|-copy1"
  "trivot-cli --quiet=|"
)
failed=0
for row in "${cases[@]}"; do
  line=${row%|*}
  expected=${row##*|}
  got=$(candidates "$line" | paste -sd ' ')
  if [ "$got" != "$expected" ]; then
    echo "completion: \"$line\": got \"$got\", expected \"$expected\"" >&2
    failed=1
  fi
done
if [ -n "$program" ]; then
  offered=" $(candidates "trivot-cli --" | paste -sd " ") "
  for option in $("$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    [[ $offered == *" $option "* || $offered == *" $option= "* ]] ||
      { echo "completion: $option of --help is not offered" >&2; failed=1; }
  done
fi
[ $failed = 0 ] && echo "completion: ${#cases[@]} lines completed as expected"
exit $failed
