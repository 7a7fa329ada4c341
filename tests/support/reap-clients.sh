# Sourced by the test scripts. reap_clients <window folder> ends, by their process ids,
# the kernel client processes that carry this test's private window folder in their
# environment: a host that crashed or was killed leaves its clients running, and a test
# never leaves a process behind. Other users' and other tests' clients are not touched.
reap_clients() {
    local folder=$1 status pid
    for status in /proc/[0-9]*/comm; do
        pid=${status#/proc/}
        pid=${pid%/comm}
        [[ $(cat "$status" 2>/dev/null) == KQWebKernelCli* ]] || continue
        if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "XDG_RUNTIME_DIR=$folder"; then
            kill "$pid" 2>/dev/null
        fi
    done
}
