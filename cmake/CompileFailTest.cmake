# Negative-compile tests: a translation unit that must not compile, and the diagnostic that
# says why.
#
#   keru_compile_fail_test(NAME SOURCE FILE [DEFINE MACRO] [EXPECT REGEX...]
#                          [HOST_EXPECT REGEX...] [IMAGE_EXPECT REGEX...])
#
# registers NAME.host and NAME.image (host flavour only). Each compiles FILE, with MACRO
# defined, exactly as its build compiles wakeboot's S3Resume.cpp (the host compiler and flags
# of this build; clang++-14 with the image flags of the images build at KERU_IMAGE_DIR), the
# source root added to the include path, checking syntax and constants only. It passes when
# the compiler refuses the file and its diagnostics match every EXPECT regex (and those for
# its flavour). Without EXPECT the file must compile: the case that shows the file itself,
# without a fault, is sound.
set(KERU_COMPILE_FAIL_RUNNER ${CMAKE_CURRENT_LIST_DIR}/RunCompileFailTest.cmake)

function(keru_compile_fail_test name)
  if(KERU_IMAGES)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE;DEFINE" "EXPECT;HOST_EXPECT;IMAGE_EXPECT" ${ARGN})
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
  set(flavours host)
  set(host_database ${CMAKE_BINARY_DIR}/compile_commands.json)
  if(KERU_IMAGE_DIR)
    list(APPEND flavours image)
    set(image_database ${KERU_IMAGE_DIR}/compile_commands.json)
  endif()
  foreach(flavour IN LISTS flavours)
    string(TOUPPER ${flavour} upper)
    set(expected ${ARG_EXPECT} ${ARG_${upper}_EXPECT})
    set(arguments -DDATABASE=${${flavour}_database}
      -DREFERENCE=${CMAKE_SOURCE_DIR}/UefiCpuPkg/Universal/Acpi/wakeboot/S3Resume.cpp
      -DROOT=${CMAKE_SOURCE_DIR} -DSOURCE=${source} -DDEFINE=${ARG_DEFINE})
    list(LENGTH expected count)
    list(APPEND arguments -DEXPECT_COUNT=${count})
    set(index 0)
    foreach(regex IN LISTS expected)
      math(EXPR index "${index} + 1")
      list(APPEND arguments "-DEXPECT_${index}=${regex}")
    endforeach()
    add_test(NAME ${name}.${flavour}
      COMMAND ${CMAKE_COMMAND} ${arguments} -P ${KERU_COMPILE_FAIL_RUNNER})
    set_tests_properties(${name}.${flavour} PROPERTIES LABELS compile TIMEOUT 60)
  endforeach()
endfunction()
