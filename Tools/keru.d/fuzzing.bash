# Shared by fuzz.sh and test-fuzz.sh (sourced): builds the fuzzers (preset "fuzz",
# build/fuzz) and describes them.
fuzz_build=$KERU_ROOT/build/fuzz

ensure_verb_packages fuzz

build_fuzzers() {
  # The configure step writes one manifest per fuzzer; none stays behind for a removed one.
  rm -rf "$fuzz_build/fuzzers"
  (cd "$KERU_ROOT" && cmake --preset fuzz >/dev/null &&
     cmake --build --preset fuzz --target keru_fuzzers -j "$KERU_JOBS")
}

# Names of the fuzzers the build knows (one manifest per fuzzer).
fuzzer_names() {
  local manifest
  for manifest in "$fuzz_build"/fuzzers/*.txt; do
    [[ -f $manifest ]] && basename "$manifest" .txt
  done
}

# run_fuzzer NAME SECONDS CORPUS_DIR [libFuzzer options...]: new inputs go to CORPUS_DIR, the
# seed corpus in the tree is only read; a failing input is kept in build/fuzz/artifacts/NAME.
run_fuzzer() {
  local name=$1 seconds=$2 corpus=$3
  shift 3
  local manifest=$fuzz_build/fuzzers/$name.txt
  [[ -f $manifest ]] || die "no fuzzer '$name' (known: $(fuzzer_names | tr '\n' ' '))"
  local executable source
  { read -r executable; read -r source; } <"$manifest"
  local artifacts=$fuzz_build/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [[ -f $source/$name.dict ]] && options+=(-dict="$source/$name.dict")
  "$executable" "${options[@]}" "$@" "$corpus" "$source/corpus"
}
