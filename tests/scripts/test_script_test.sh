#!/usr/bin/env bash
# scripts/test's own word: a clang-format that crashes and a skipped test each
# fail the run, and the skipped test is named with its reason. Stand-ins for
# clang-format, cmake and ctest keep it to seconds.
#
#   test_script_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the scripts in a tree of their own, so the run touches no real
# build tree; one C++ file for the format stage.
mkdir -p "$work/bin" "$work/tree/scripts"
cp -r "$source_dir/scripts/test" "$source_dir/scripts/lib" "$work/tree/scripts/"
echo 'int main() { return 0; }' >"$work/tree/main.cpp"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect NAME STATUS PATTERN [VAR=VALUE...] -- [ARGS...]: runs scripts/test and
# checks its exit status and that its output matches PATTERN.
expect() {
  local name=$1 want=$2 pattern=$3
  shift 3
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local output status=0
  output=$(env PATH="$work/bin:$PATH" "${envs[@]}" "$work/tree/scripts/test" "$@" 2>&1) ||
    status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want"$'\n'"$output"
  grep -qE "$pattern" <<<"$output" || fail "$name: no line matches '$pattern'"$'\n'"$output"
}

stand_in() {  # stand_in NAME BODY
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}

# A build that always works, and a ctest run with one network test that
# skipped inside its binary and one the harness could not start.
stand_in cmake '
while [ $# -gt 0 ]; do
  [ "$1" = -B ] && mkdir -p "$2"
  shift
done'
# ctest_stand_in SUMMARY <JUNIT: a ctest that writes the JUnit file read
# here and prints SUMMARY.
ctest_stand_in() {
  local results
  results=$(mktemp "$work/results-XXXXXX.xml")
  cat >"$results"
  chmod a+r "$results"
  stand_in ctest "
while [ \$# -gt 0 ]; do
  [ \"\$1\" = --output-junit ] && junit=\$2
  shift
done
cp '$results' \"\$junit\"
echo '$1'"
}
ctest_stand_in "100% tests passed, 0 tests failed out of 3" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite tests="3" failures="0" skipped="2">
  <testcase name="unit_test" status="run"><system-out>ok</system-out></testcase>
  <testcase name="plant_netns_test" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>/src/plant_netns_test.cpp:12: Skipped
no bond support in this kernel
[  SKIPPED ] Plant.Bond (1 ms)
</system-out></testcase>
  <testcase name="cli_netns_test" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>netns-run: skipped: creating network namespaces needs root
</system-out></testcase>
</testsuite>
XML

expect SkipUnderCi 1 'skipped plant_netns_test: Plant.Bond: no bond support in this kernel' \
  CI=true QMT_TEST_STAGES=main --
expect SkipCountedApart 1 'tests: 1 passed, 0 failed, 2 skipped' \
  CI=true QMT_TEST_STAGES=main --
expect SkipUnderCiAllowed 1 'FAILED: main: 2 tests skipped' \
  CI=true QMT_TEST_STAGES=main -- --allow-skips
if [ "$(id -u)" -eq 0 ]; then
  # Root can run every test: --allow-skips does not excuse a skip there.
  expect SkipAsRoot 1 'FAILED: main: 2 tests skipped' CI= QMT_TEST_STAGES=main -- --allow-skips
  # The same run as a user without root, for what it says there.
  chmod -R a+rX "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  as_user=()
fi
run_as_user() { "${as_user[@]}" "$@"; }
user_expect() {  # user_expect NAME STATUS PATTERN [ARGS...]
  local name=$1 want=$2 pattern=$3 output status=0
  shift 3
  output=$(run_as_user env PATH="$work/bin:$PATH" CI= QMT_TEST_STAGES=main HOME=/tmp \
    "$work/tree/scripts/test" "$@" 2>&1) || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want"$'\n'"$output"
  grep -qE "$pattern" <<<"$output" || fail "$name: no line matches '$pattern'"$'\n'"$output"
}
# The build tree belongs to root now; the user's run makes its own.
rm -rf "$work/tree/build" "$work/tree/build.configure.log"
chmod a+w "$work/tree"
user_expect WithoutRoot 1 'the network tests did not run: creating network namespaces needs root'
user_expect WithoutRootNamesTheTest 1 'skipped cli_netns_test: creating network namespaces needs root'
user_expect WithoutRootAllowed 0 "every stage passed: main, with 2 tests skipped" --allow-skips

# The other shapes of a reason: a test script's "NAME: skipped:" line among
# its other output, and a case of a unit binary that ctest runs on its own.
ctest_stand_in "100% tests passed, 0 tests failed out of 2" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite tests="2" failures="0" skipped="2">
  <testcase name="fleet_ansible_netns_test" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>fleet-test: skipped: ansible-playbook (package ansible-core) is not installed
</system-out></testcase>
  <testcase name="HistoryTest.FullDisk" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] HistoryTest.FullDisk
/src/history_db_test.cpp:506: Skipped
mounting a private tmpfs needs root or user namespaces: no user namespace left
[  SKIPPED ] HistoryTest.FullDisk (5 ms)
</system-out></testcase>
</testsuite>
XML
expect ScriptSkipNamed 1 \
  'skipped fleet_ansible_netns_test: ansible-playbook \(package ansible-core\) is not installed' \
  CI=true QMT_TEST_STAGES=main --
expect UnitCaseSkipNamed 1 \
  'skipped HistoryTest.FullDisk: HistoryTest.FullDisk: mounting a private tmpfs needs root' \
  CI=true QMT_TEST_STAGES=main --

stand_in clang-format 'kill -SEGV $$'
expect FormatCrash 1 'clang-format failed \(exit status 139\)' QMT_TEST_STAGES=format --
stand_in clang-format 'exit 3'
expect FormatErrorWithoutLines 1 'FAILED: format: clang-format failed with status 3' \
  QMT_TEST_STAGES=format --

[ "$failures" -eq 0 ] && echo "every case passed"
exit $((failures != 0))
