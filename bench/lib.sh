# Shared by the bench scripts (sourced): the load average, medians and runs taken in turns.

# The 1-minute load average now.
load() { cut -d' ' -f1 /proc/loadavg; }

# middle VALUE...: the median.
middle() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# turns RUNS FUNCTION...: RUNS rounds in which every function runs once, in turns (A B A B ...),
# so that a change of load meets all of them alike; output to /dev/null. Prints a line
# "WALL CPU" per function (medians in seconds; CPU = user + system), then the median load
# average seen at the rounds.
turns() {
    local runs=$1 i j start end user system TIMEFORMAT='%U %S'
    shift
    local -a walls cpus loads
    for ((i = 0; i < runs; ++i)); do
        for ((j = 1; j <= $#; ++j)); do
            start=$EPOCHREALTIME
            { time "${!j}" > /dev/null 2>&1; } 2> turns.time
            end=$EPOCHREALTIME
            read -r user system < turns.time
            walls[j]+="$(echo "$end - $start" | bc -l) "
            cpus[j]+="$(echo "$user + $system" | bc -l) "
        done
        loads+=("$(load)")
    done
    rm -f turns.time
    for ((j = 1; j <= $#; ++j)); do
        # shellcheck disable=SC2086
        echo "$(middle ${walls[j]}) $(middle ${cpus[j]})"
    done
    middle "${loads[@]}"
}

# trivial_program: builds ./trivial, a C++ program that prints one number; its start (the C++
# runtime loaded and set up, nothing else) is the yardstick of a program's start.
trivial_program() {
    printf '%s\n' '#include <iostream>' '#include <string>' \
        "int main(int, char** argv) { std::cout << std::string(argv[0]).size() << '\\n'; }" \
        > trivial.cpp
    c++ -O2 trivial.cpp -o trivial
}
