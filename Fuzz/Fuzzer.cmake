# libFuzzer targets: only in the fuzz preset (clang, KERU_FUZZ), whose flags put
# AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's coverage into every object.
#
#   keru_fuzzer(NAME SOURCES... LIBS...)   executable keru_fuzz_NAME; its seed corpus is the
#                                          directory corpus/ beside the CMakeLists.txt, its
#                                          dictionary NAME.dict there if present.
#
# Each fuzzer leaves a manifest build/fuzz/fuzzers/NAME.txt (executable, then source
# directory) for Tools/keru.d/fuzz.sh and test-fuzz.sh.
include_guard(GLOBAL)

option(KERU_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(KERU_FUZZ AND NOT KERU_IMAGES AND NOT TARGET keru_fuzzers)
  add_custom_target(keru_fuzzers)
endif()

function(keru_fuzzer name)
  if(KERU_IMAGES OR NOT KERU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target keru_fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${KERU_INCLUDE_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} keru_base keru_processor)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(keru_fuzzers ${target})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name}.txt
       CONTENT "$<TARGET_FILE:${target}>\n${CMAKE_CURRENT_SOURCE_DIR}\n")
endfunction()
