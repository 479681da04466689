# The stage runner of scripts/test: each stage's output goes to a log file of its own, the
# terminal gets one line per stage (its result, time and counts) and the output of what failed,
# and `finish` ends the run with one summary line. Sourced, not run.
#
#   stage NAME COMMAND...            a command (a build, a check): ok when it exits 0
#   ctest_stage NAME DIR [ARG]...    ctest in DIR: one count per test
#   gtest_stage NAME PROGRAM [ARG]...  a GoogleTest program run directly: one count per test
#   needs STAGE...                   the next stage runs only if these passed (else: not run)
#   finish                           "N passed, N failed, N skipped", then "tests passed" or
#                                    "TESTS FAILED: STAGE ...", and the run's status
#
# A stage's command may give the counts itself by writing lines "passed N", "failed N" or
# "skipped N" to the file $STAGE_COUNTS (its log is $STAGE_LOG); a stage that fails without
# counting a failure counts as one. The command runs without `set -e` (bash ignores it
# there): chain its steps with &&. The logs are in $STAGE_LOGS (default build/logs under the
# project root).

STAGE_LOGS=${STAGE_LOGS:-$ROOT/build/logs}
stage_passed=0
stage_failed=0
stage_skipped=0
stage_failures=()   # the names of the stages that failed
stage_ok=()         # the names of the stages that passed
stage_needed=()     # set by needs, used by the next stage

# seconds S: "42 s" or "3 min 05 s".
stage_time() {
    if [ "$1" -lt 60 ]; then
        echo "$1 s"
    else
        printf '%d min %02d s\n' $(($1 / 60)) $(($1 % 60))
    fi
}

needs() {
    stage_needed=("$@")
}

# stage NAME COMMAND...: runs COMMAND with its output in STAGE_LOGS/NAME.log.
stage() {
    local name=$1
    shift
    local log="$STAGE_LOGS/$name.log" counts="$STAGE_LOGS/$name.counts" missing="" s
    mkdir -p "$STAGE_LOGS"
    for s in "${stage_needed[@]}"; do
        [[ " ${stage_ok[*]} " == *" $s "* ]] || missing+=" $s"
    done
    stage_needed=()
    if [ -n "$missing" ]; then
        printf '%-20s not run: needs%s\n' "$name" "$missing"
        return 0
    fi
    printf '%-20s ' "$name"
    : >"$counts"
    local start=$SECONDS status=0
    STAGE_COUNTS=$counts STAGE_LOG=$log "$@" >"$log" 2>&1 </dev/null || status=$?
    stage_count_log "$log" "$counts"
    local took=$((SECONDS - start)) passed=0 failed=0 skipped=0 what n figures=""
    [ -s "$counts" ] && figures=1
    while read -r what n; do
        case "$what" in
            passed) passed=$((passed + n)) ;;
            failed) failed=$((failed + n)) ;;
            skipped) skipped=$((skipped + n)) ;;
        esac
    done <"$counts"
    rm -f "$counts"
    [ "$status" != 0 ] && [ "$failed" = 0 ] && failed=1
    stage_passed=$((stage_passed + passed))
    stage_failed=$((stage_failed + failed))
    stage_skipped=$((stage_skipped + skipped))
    [ -n "$figures" ] && figures="  ($passed passed, $failed failed, $skipped skipped)"
    if [ "$status" = 0 ]; then
        stage_ok+=("$name")
        printf '%-8s %s%s\n' ok "$(stage_time $took)" "$figures"
    else
        stage_failures+=("$name")
        printf '%-8s %s%s, log: %s\n' FAILED "$(stage_time $took)" "$figures" "$log"
        stage_show_failure "$log"
    fi
}

# The output of what failed: the failing tests' own output when the log holds ctest's or
# GoogleTest's lines, else the end of the log.
stage_show_failure() {
    local shown
    shown=$(awk '
        # ctest: the status line of a test that did not pass, then its output (GoogleTest
        # output reduced to the runs that failed).
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ {
            if (inrun && on) printf "%s", buf
            inrun = 0; buf = ""
            on = $0 ~ /^ *[0-9]+\/[0-9]+ Test/ && $0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/
            if (on) print
            next
        }
        /^\[ RUN      \]/ { buf = $0 "\n"; inrun = 1; next }
        inrun && (/^\[       OK \]/ || /^\[  SKIPPED \]/) { inrun = 0; buf = ""; next }
        inrun && /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { printf "%s%s\n", buf, $0; inrun = 0; buf = ""; next }
        inrun { buf = buf $0 "\n"; next }
        on && !/^\[/ && !/^Running main\(\)/ && !/^$/ { print }
        END { if (inrun) printf "%s", buf }  # a run that never ended: it crashed
    ' "$1")
    if [ -z "$shown" ]; then
        shown=$(tail -n 60 "$1")
    fi
    printf '%s\n' "$shown" | head -n 400 | sed 's/^/    /'
}

# ctest_stage NAME DIR [CTEST-ARG]...: ctest in DIR (with --output-on-failure), counted per
# test: passed, failed (failed, timed out, crashed, not run) and skipped.
ctest_stage() {
    local name=$1 dir=$2
    shift 2
    stage "$name" stage_run_ctest "$dir" "$@"
}
stage_run_ctest() {
    local dir=$1 status=0
    shift
    ctest --test-dir "$dir" --output-on-failure "$@" || status=$?
    return $status
}

# gtest_stage NAME PROGRAM [ARG]...: a GoogleTest program, counted per test.
gtest_stage() {
    local name=$1
    shift
    stage "$name" stage_run_gtest "$@"
}
stage_run_gtest() {
    "$@"
}

# After a stage's command: counts from the lines ctest and GoogleTest write, unless the
# command gave its own.
stage_count_log() {
    local log=$1 counts=$2
    [ -s "$counts" ] && return 0
    awk '
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
            ctest = 1
            if ($0 ~ /\*\*\*Skipped /) s++
            else if ($0 ~ / Passed +[0-9.]+ sec/) p++
            else f++
        }
        /^\[ RUN      \]/ { gtest = 1; if (inrun) gf++; inrun = 1 }  # one left open crashed
        /^\[       OK \]/ { gp++; inrun = 0 }
        /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { gs++; inrun = 0 }
        /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { gf++; inrun = 0 }
        END {
            if (inrun) gf++
            if (ctest) { print "passed", p + 0; print "failed", f + 0; print "skipped", s + 0 }
            else if (gtest) { print "passed", gp + 0; print "failed", gf + 0; print "skipped", gs + 0 }
        }' "$log" >"$counts"
}

finish() {
    echo "$stage_passed passed, $stage_failed failed, $stage_skipped skipped"
    if [ ${#stage_failures[@]} -eq 0 ]; then
        echo "tests passed"
        return 0
    fi
    echo "TESTS FAILED: ${stage_failures[*]}"
    return 1
}
