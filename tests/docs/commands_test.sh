#!/usr/bin/env bash
# The fuzz and bench commands that the README, the benchmarks and the build files give still
# run as written: every script they name is there and parses (and is executable, unless it is
# sourced), every build/bin program (a lower-case name; NAME stands for any) is a target of
# the build, every --target is one, any other build path is in the build; and the libFuzzer
# build at the top of the disassembler's fuzz target compiles and runs. Without clang and
# libFuzzer, that command's sources are compiled with the build's own compiler instead (no
# fuzzer, syntax only).
# Usage: commands_test.sh SOURCE_DIR BUILD_DIR CXX
set -uo pipefail
src=$1
build=$2
cxx=$3
cd "$src" || exit 1
status=0
fail() {
  echo "$1"
  status=1
}

targets=$(cmake --build "$build" --target help 2>/dev/null)
is_target() {
  grep -qE "(^|[ .])$1(:| |$)" <<<"$targets"
}

texts=(README.md bench/* mcs51-disassembler/tests/fuzz_core.cpp soundblaster/tests/blaster_fuzz.cpp)
while IFS= read -r file; do
  texts+=("$file")
done < <(find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*' | sort)

checked=0
for text in "${texts[@]}"; do
  [ -f "$text" ] || continue
  while IFS= read -r name; do
    checked=$((checked + 1))
    case $name in
    bench/*.sh)
      if [ ! -f "$name" ]; then
        fail "$text: $name: no such script"
      elif ! bash -n "$name"; then
        fail "$text: $name: does not parse"
      elif [ "$name" != bench/lib.sh ] && [ ! -x "$name" ]; then
        fail "$text: $name: not executable"
      fi
      ;;
    build/bin/*)
      is_target "${name#build/bin/}" || fail "$text: $name: no such program in the build"
      ;;
    build/*)
      [ -e "$build/${name#build/}" ] || fail "$text: $name: not in the build (programs are in build/bin)"
      ;;
    --target\ *)
      is_target "${name#--target }" || fail "$text: $name: no such target"
      ;;
    esac
  done < <(grep -oE '(^|[^A-Za-z0-9_$-])(bench/[A-Za-z0-9_]+\.sh|build/[a-z]+/[a-z0-9_][A-Za-z0-9_]*|--target [A-Za-z0-9_]+)' "$text" |
    sed -E 's/^[^bu-]*//')
done
[ $checked -gt 0 ] || fail "no commands found"

# The libFuzzer build: the comment's command lines (in a // or a /* */ comment), the "\" line
# ends joined.
fuzz=mcs51-disassembler/tests/fuzz_core.cpp
compile=$(sed -n -E '/^(\/\/)? +clang\+\+ /,/^(\/\/)? +\.\//p' "$fuzz" | sed -E 's|^(//)? +||' |
  grep -v '^\./' | sed -E 's/\\$//' | tr '\n' ' ')
run=$(grep -E '^(//)? +\./' "$fuzz" | head -1 | sed -E 's|^(//)? +||')
if [ -z "$compile" ] || [ -z "$run" ]; then
  fail "$fuzz: no libFuzzer command at the top"
else
  eval "set -- $compile" # brace expansion, as the shell the comment names does it
  for word in "$@"; do
    case $word in
    *.cpp) [ -f "$word" ] || fail "$fuzz: the command names $word, which is not there" ;;
    esac
  done
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  output=${run%% *}
  output=${output#./}
  [[ $compile == *"-o $output"* ]] || compile+=" -o $output" # the compiler's own default name
  if command -v clang++ >/dev/null &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o "$scratch/probe" 2>/dev/null; then
    # As written, with the program made in the scratch folder; the run bounded by a count.
    if ! eval "${compile/-o $output/-o $scratch/$output}"; then
      fail "$fuzz: the libFuzzer build does not compile"
    elif ! (cd "$scratch" && eval "${run/-max_total_time=600/-runs=300}") >"$scratch/log" 2>&1; then
      tail -5 "$scratch/log"
      fail "$fuzz: the libFuzzer run failed"
    else
      echo "the libFuzzer build compiled and ran 300 inputs"
    fi
  else
    sources=()
    for word in "$@"; do
      case $word in *.cpp) sources+=("$word") ;; esac
    done
    if "$cxx" -std=c++20 -fsyntax-only -DMCS51_LIBFUZZER -I. "${sources[@]}"; then
      echo "no clang with libFuzzer: the libFuzzer build's sources compile with $cxx"
    else
      fail "$fuzz: the libFuzzer build's sources do not compile"
    fi
  fi
fi
[ $status -eq 0 ] && echo "$checked names in fuzz and bench commands are there"
exit $status
