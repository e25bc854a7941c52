# Reads the CTest files of a build tree the way CTest reads them and fails on every test that
# has no time limit (no TIMEOUT, or 0): CTest's own default is 10,000,000 s, so such a test
# caught in a loop would stall the suite instead of failing it. It also fails on every
# parameterised case named by its index (".../3", GoogleTest's default, or ".../Case3"): such
# a name says nothing about the case and changes when a row is added before it.
#
#   cmake -DBUILD=DIRECTORY -P every-test-has-a-limit.cmake

if(NOT BUILD OR NOT EXISTS "${BUILD}/CTestTestfile.cmake")
  message(FATAL_ERROR "usage: cmake -DBUILD=DIRECTORY -P every-test-has-a-limit.cmake "
                      "(DIRECTORY holds CTestTestfile.cmake)")
endif()

set_property(GLOBAL PROPERTY KERU_TESTS "")

function(add_test name)
  set_property(GLOBAL APPEND PROPERTY KERU_TESTS "${name}")
endfunction()

# set_tests_properties(NAME... PROPERTIES KEY VALUE...): the arguments one by one, because a
# value may itself be a list.
function(set_tests_properties)
  set(names)
  set(index 0)
  while(index LESS ARGC AND NOT "${ARGV${index}}" STREQUAL "PROPERTIES")
    list(APPEND names "${ARGV${index}}")
    math(EXPR index "${index} + 1")
  endwhile()
  math(EXPR index "${index} + 1")
  while(index LESS ARGC)
    math(EXPR value "${index} + 1")
    if("${ARGV${index}}" STREQUAL "TIMEOUT" AND value LESS ARGC)
      foreach(name IN LISTS names)
        set_property(GLOBAL PROPERTY "KERU_LIMIT_${name}" "${ARGV${value}}")
      endforeach()
    endif()
    math(EXPR index "${index} + 2")
  endwhile()
endfunction()

macro(subdirs directory)
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/${directory}/CTestTestfile.cmake")
    include("${CMAKE_CURRENT_LIST_DIR}/${directory}/CTestTestfile.cmake")
  endif()
endmacro()

include("${BUILD}/CTestTestfile.cmake")

get_property(tests GLOBAL PROPERTY KERU_TESTS)
list(LENGTH tests total)
set(failures 0)
foreach(name IN LISTS tests)
  get_property(limit GLOBAL PROPERTY "KERU_LIMIT_${name}")
  if(name MATCHES "_NOT_BUILT$")
    message("FAIL: ${name}: the test executable is not built, so its tests are unknown")
    math(EXPR failures "${failures} + 1")
  elseif(NOT limit OR limit LESS_EQUAL 0)
    message("FAIL: ${name}: no time limit (TIMEOUT)")
    math(EXPR failures "${failures} + 1")
  endif()
  if(name MATCHES "/(Case)?[0-9]+$")
    message("FAIL: ${name}: a parameterised case named by its index (give it a name generator)")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "time limits and names: ${failures} problems among ${total} tests")
endif()
message("time limits: every one of ${total} tests has one, and no case is named by its index")
