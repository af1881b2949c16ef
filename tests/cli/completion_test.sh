#!/usr/bin/env bash
# The bash completion against the program: every option it offers for a
# command is one qmt takes there, every option of the command's usage line is
# offered, and values and files are completed.
#   completion_test.sh COMPLETION_FILE QMT
set -u
source "$1"
qmt=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qmt
  printf '%s\n' "${COMPREPLY[@]}"
}

for command in search check import update notify keys history; do
  offered=$(complete_words qmt "$command" --)
  for option in $offered; do
    err=$("$qmt" "$command" "$option" 2>&1 >/dev/null)
    case "$err" in
      *"unknown option"* | *"is an option of"*) fail "$command offers $option: $err" ;;
    esac
  done
  for option in $("$qmt" "$command" --help | sed -n '1,3p' | grep -o -- '--[a-z-]*' | sort -u); do
    grep -qx -- "$option" <<<"$offered" || fail "$command does not offer $option"
  done
done

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "[$*] gave '$got', not '$want'"
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/fw"
touch "$dir/fw/firmware1_0_0_0.qn" "$dir/fw/notes.txt"
expect "search check import update notify keys history help " qmt ""
expect "import list remove " qmt keys ""
expect "$dir/fw/notes.txt " qmt keys import "$dir/fw/n"
expect "show " qmt history sh
expect "--retry " qmt update --ret
expect "update " qmt --debug up
expect "table json csv " qmt search --format ""
expect "csv " qmt --format c
expect "$dir/fw/firmware1_0_0_0.qn " qmt update --firmware "$dir/fw/"
expect "$dir/fw/notes.txt " qmt import --no-search "$dir/fw/n"
expect "update " qmt help up
expect "3 " qmt notify --kind 3

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "completion: all cases pass"
