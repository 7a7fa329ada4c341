# Sourced by the test scripts that check many cases in one run. result <name> <problem>
# counts a case (passed when the problem text is empty) and prints its line;
# results_summary <what> prints the closing line and answers whether every case passed.
passed=0
failed=0

result() { # name, problem (empty when it passed)
    if [ -z "$2" ]; then
        passed=$((passed + 1))
        echo "ok   $1"
    else
        failed=$((failed + 1))
        echo "FAIL $1: $2"
    fi
}

results_summary() { # what was checked
    echo "$1: $passed passed, $failed failed"
    [ "$failed" = 0 ]
}
