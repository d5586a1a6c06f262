#!/bin/sh
# The tally of a test run: every stage of `make test` (the plain suite, the
# sanitizer builds, the fuzz replay, fuzzing, and any stage added later)
# records how many of its tests passed and failed, ends with one line saying
# so, and the run ends with one line over all stages:
#   pxtiff: N passed, N failed
#
#   tally.sh start                             empty the tally
#   tally.sh add STAGE PASSED FAILED [NOTE]    record a stage, print its line
#   tally.sh ctest STAGE DIR [CTEST ARGS...]   run ctest in the build DIR and
#                                              record its counts
#   tally.sh stopped STAGE                     a stage that ended with an error
#                                              before it recorded anything
#                                              counts as 1 failed
#   tally.sh total                             print the last line; exit 1 when
#                                              anything failed
#
# The tally is the file $PXTIFF_TALLY (default build/test-tally), one line
# "STAGE PASSED FAILED" per stage. `add` and `ctest` exit 1 when the stage had
# failures, so a make recipe stops there; the run goes on with the next stage.
set -u

tally=${PXTIFF_TALLY:-build/test-tally}
command=${1:-}
[ $# -gt 0 ] && shift

line() { # STAGE PASSED FAILED [NOTE]
    printf '%s: %s passed, %s failed%s\n' "$1" "$2" "$3" "${4:+, $4}"
}

record() { # STAGE PASSED FAILED [NOTE]
    mkdir -p "$(dirname "$tally")" || exit 1
    echo "$1 $2 $3" >> "$tally"
    line "$@"
    [ "$3" -eq 0 ]
}

number() {
    case ${1:-} in '' | *[!0-9]*) echo "tally: not a count: '${1:-}'" >&2; exit 2 ;; esac
}

case $command in
start)
    mkdir -p "$(dirname "$tally")" && : > "$tally"
    ;;
add)
    [ $# -ge 3 ] || { echo "usage: tally.sh add STAGE PASSED FAILED [NOTE]" >&2; exit 2; }
    number "$2"; number "$3"
    record "$@"
    ;;
ctest)
    [ $# -ge 2 ] || { echo "usage: tally.sh ctest STAGE DIR [CTEST ARGS...]" >&2; exit 2; }
    stage=$1 dir=$2
    shift 2
    report=$(cd "$dir" && pwd)/test-report.xml || exit 1
    rm -f "$report"
    (cd "$dir" && ctest --output-on-failure --no-tests=error --output-junit "$report" "$@")
    if [ ! -s "$report" ]; then
        record "$stage" 0 1 "ctest gave no report"
        exit 1
    fi
    # The counts from the JUnit report; the reason of every skipped test once.
    summary=$(awk '
        function unescape(s) {
            gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s); gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s)
            gsub(/&amp;/, "\\&", s); return s
        }
        function attribute(line, name) {
            if (!match(line, "[ \t]" name "=\"[0-9]+\"")) return -1
            line = substr(line, RSTART, RLENGTH); sub(/^[^"]*"/, "", line); sub(/"$/, "", line)
            return line + 0
        }
        /<testsuite[ \t>]/ || /<testsuite$/ { suite = 1 }
        suite {
            if ((v = attribute($0, "tests")) >= 0) tests = v
            if ((v = attribute($0, "failures")) >= 0) failures = v
            if ((v = attribute($0, "skipped")) >= 0) skipped = v
            if (/>/) suite = 0
        }
        /<testcase / { notrun = /status="notrun"/; reason = ""; take = 0 }
        notrun && take { reason = unescape($0); take = 0 }
        notrun && /: Skipped$/ { take = 1 }
        notrun && /<\/testcase>/ {
            if (reason == "") reason = "no reason given"
            if (!(reason in count)) order[++n] = reason
            count[reason]++
            notrun = 0
        }
        END {
            for (i = 1; i <= n; ++i) printf "  %d skipped: %s\n", count[order[i]], order[i]
            printf "%d %d %d\n", tests - failures - skipped, failures, skipped
        }' "$report")
    echo "$summary" | sed '$d'
    set -- $(echo "$summary" | tail -n 1)
    record "$stage" "$1" "$2" "$( [ "$3" -gt 0 ] && echo "$3 skipped" )"
    ;;
stopped)
    [ $# -ge 1 ] || { echo "usage: tally.sh stopped STAGE" >&2; exit 2; }
    if [ -f "$tally" ] && awk -v s="$1" '$1 == s { found = 1 } END { exit !found }' "$tally"; then exit 0; fi
    record "$1" 0 1 "it stopped with an error"
    ;;
total)
    [ -f "$tally" ] || { echo "tally: no tally in $tally (tally.sh start makes one)" >&2; exit 2; }
    awk '{ p += $2; f += $3 } END { printf "pxtiff: %d passed, %d failed\n", p, f; exit f > 0 }' "$tally"
    ;;
*)
    echo "usage: tally.sh start | add STAGE PASSED FAILED [NOTE] | ctest STAGE DIR [ARGS...] | stopped STAGE | total" >&2
    exit 2
    ;;
esac
