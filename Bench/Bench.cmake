# Benchmarks: only in the bench preset (KERU_BENCH), which brings Google Benchmark and
# valgrind's client requests. The plain host build skips the Bench directories.
#
#   keru_bench(NAME SOURCES... [LIBS...])   executable keru_bench_NAME with the table driver
#                                           (Bench/Support); part of the target keru_benches.
include_guard(GLOBAL)

option(KERU_BENCH "Build the benchmarks (Google Benchmark, valgrind)" OFF)

if(KERU_BENCH AND NOT KERU_IMAGES)
  # GLOBAL: every Bench directory links the imported target, whichever includes this first.
  find_package(benchmark REQUIRED GLOBAL)
  add_custom_target(keru_benches)
endif()

function(keru_bench name)
  if(KERU_IMAGES OR NOT KERU_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(keru_bench_${name} ${ARG_SOURCES})
  target_include_directories(keru_bench_${name} PRIVATE ${KERU_INCLUDE_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(keru_bench_${name} PRIVATE ${ARG_LIBS} keru_bench_main keru_base)
  add_dependencies(keru_benches keru_bench_${name})
endfunction()
