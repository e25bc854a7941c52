# Helpers shared by every directory of the tree.
#
#   keru_base_sources(SOURCES...)              part of the base library carried by every image
#   keru_library(NAME SOURCES... [LIBS ...])   a library built in both flavours
#   keru_image(NAME ENTRY symbol LIBS ...)      a firmware image (images flavour only), and
#                                               its debug twin debug/NAME.efi
#   keru_host_library(NAME SOURCES... [LIBS])   host-only code: simulated machine, doubles
#   keru_host_test(NAME SOURCES... LIBS ... [TIMEOUT s])
#                                               a GoogleTest executable (host flavour only)
#   keru_compile_fail_test(NAME SOURCE ...)     a file that must not compile, on both compilers
#                                               (cmake/CompileFailTest.cmake)

set(KERU_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/Include)

include(${CMAKE_CURRENT_LIST_DIR}/CompileFailTest.cmake)

# Assertion lines print paths relative to the project root.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Warnings are errors in every build of our code (GoogleTest and the system headers are
# found installed, so this reaches only the tree's own sources).
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Werror)
# Under the sanitizers GCC's flow analysis reports libstdc++'s own std::function, inside
# std::regex, as maybe uninitialized (GCC 12); that report stays a warning there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_compile_options(-Wno-error=maybe-uninitialized)
endif()

if(KERU_IMAGES)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${KERU_IMAGE_DEBUG_FLAGS}>"
                      "$<$<COMPILE_LANGUAGE:CXX>:${KERU_IMAGE_LTO_FLAGS}>"
                      "$<$<COMPILE_LANGUAGE:ASM>:${KERU_IMAGE_ASM_DEBUG_FLAGS}>")
endif()

# The base library is one archive gathered from the directories that hold its pieces, so
# that its parts may call one another in any order.
function(keru_base_sources)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY KERU_BASE_SOURCES ${path})
  endforeach()
endfunction()

function(keru_library name)
  cmake_parse_arguments(ARG "HOST_ONLY" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${KERU_INCLUDE_DIR})
  # Firmware code uses no SSE registers in the host build either, as in the images: code that
  # an outside agent entered on a stack 8 off a call's alignment (wakeboot's S3ResumeBootOs
  # when the boot script executor jumps back to it) then runs with the frames the image has
  # and no aligned register saves. Host code it calls aligns its own frame (SIM_ANY_STACK).
  if(NOT ARG_HOST_ONLY AND NOT KERU_IMAGES AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -mgeneral-regs-only)
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

function(keru_host_library name)
  if(KERU_IMAGES)
    return()
  endif()
  keru_library(${name} HOST_ONLY ${ARGN})
endfunction()

# The image link: the processor interface's real instructions and the compiler's memcpy and
# memset come from the base library; everything else is the module's own.
# The base library operations that an image carries as operations of its own, whether or not
# its code calls them (the port string family, the unaligned loads the formatter is built
# on, ...): keru_image(... CARRIES NAME...) keeps each in the link with /INCLUDE, so that
# link-time optimisation and /OPT:REF cannot drop it and the image sizes count it. The
# linker knows them by their decorated names.
set(KERU_OPERATION_SYMBOLS
  DebugPortProbe "?DebugPortProbe@@YAXXZ"
  DebugMessage "?DebugMessage@@YAX_KPEBDZZ"
  AssertionFailed "?AssertionFailed@@YAXPEBD_K0@Z"
  DeadLoop "?DeadLoop@@YAXXZ"
  StringIoUnrollRequired "?StringIoUnrollRequired@@YAIXZ"
  PortReadString8 "?PortReadString8@@YAX_K0PEAE@Z"
  PortReadString16 "?PortReadString16@@YAX_K0PEAG@Z"
  PortReadString32 "?PortReadString32@@YAX_K0PEAI@Z"
  PortWriteString8 "?PortWriteString8@@YAX_K0PEBE@Z"
  PortWriteString16 "?PortWriteString16@@YAX_K0PEBG@Z"
  PortWriteString32 "?PortWriteString32@@YAX_K0PEBI@Z"
  FormatAscii "?FormatAscii@@YA_KPEAD_KPEBDZZ"
  FormatAsciiList "?FormatAsciiList@@YA_KPEAD_KPEBD0@Z"
  FormatUtf16 "?FormatUtf16@@YA_KPEA_S_KPEBDZZ"
  MemoryCopy "?MemoryCopy@@YAPEAXPEAXPEBX_K@Z"
  MemoryCompare "?MemoryCompare@@YA_JPEBX0_K@Z"
  MemoryZero "?MemoryZero@@YAPEAXPEAX_K@Z"
  AsciiLength "?AsciiLength@@YA_KPEBD@Z"
  AsciiStrnLenS "?AsciiStrnLenS@@YA_KPEBD_K@Z"
  AsciiCompareN "?AsciiCompareN@@YA_JPEBD0_K@Z"
  LoadUnaligned16 "?LoadUnaligned16@@YAGPEBX@Z"
  LoadUnaligned32 "?LoadUnaligned32@@YAIPEBX@Z"
  LoadUnaligned64 "?LoadUnaligned64@@YA_KPEBX@Z"
  StoreUnaligned64 "?StoreUnaligned64@@YA_KPEAX_K@Z"
  GuidCopy "?GuidCopy@@YAPEAUEFI_GUID@@PEAU1@PEBU1@@Z"
  GuidEqual "?GuidEqual@@YAEPEBUEFI_GUID@@0@Z"
  ShiftLeft64 "?ShiftLeft64@@YA_K_K0@Z"
  SuspendInterrupts "?SuspendInterrupts@@YAEXZ"
  RestoreInterrupts "?RestoreInterrupts@@YAEE@Z"
  ReadIdtRegister "?ReadIdtRegister@@YAXPEAUIdtRecord@@@Z"
  FetchPeiServices "?FetchPeiServices@@YAPEAPEBUEFI_PEI_SERVICES@@XZ"
  FetchHobList "?FetchHobList@@YAPEAXXZ"
  FindHobOfType "?FindHobOfType@@YAPEAXGPEBX@Z"
  FindGuidHob "?FindGuidHob@@YAPEAXPEBUEFI_GUID@@PEBX@Z"
  FindFirstGuidHob "?FindFirstGuidHob@@YAPEAXPEBUEFI_GUID@@@Z"
  AddGuidHob "?AddGuidHob@@YAPEAXPEBUEFI_GUID@@_K@Z"
  PublishPpis "?PublishPpis@@YA_KPEBUEFI_PEI_PPI_DESCRIPTOR@@@Z"
  FindPpi "?FindPpi@@YA_KPEBUEFI_GUID@@PEAPEAX@Z")

# What every image carries although its code may call none of it: the rest of the port string
# family beside PortWriteString8, and the unaligned loads of the formatter's primitives.
set(KERU_CARRIED_BY_EVERY_IMAGE
  PortReadString8 PortReadString16 PortReadString32 PortWriteString16 PortWriteString32
  LoadUnaligned16 LoadUnaligned32)

function(keru_carried_link_options out)
  set(options)
  foreach(operation IN LISTS KERU_CARRIED_BY_EVERY_IMAGE ARGN)
    list(FIND KERU_OPERATION_SYMBOLS ${operation} at)
    if(at LESS 0)
      message(FATAL_ERROR "keru_image: no symbol known for the carried operation ${operation}")
    endif()
    math(EXPR at "${at} + 1")
    list(GET KERU_OPERATION_SYMBOLS ${at} symbol)
    list(APPEND options "/INCLUDE:${symbol}")
  endforeach()
  list(REMOVE_DUPLICATES options)
  set(${out} ${options} PARENT_SCOPE)
endfunction()

function(keru_image name)
  if(NOT KERU_IMAGES)
    return()
  endif()
  cmake_parse_arguments(ARG "" "ENTRY" "SOURCES;LIBS;CARRIES" ${ARGN})
  keru_carried_link_options(carried ${ARG_CARRIES})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES SUFFIX ".efi" OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_include_directories(${name} PRIVATE ${KERU_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} keru_base keru_processor keru_compiler_support)
  target_link_options(${name} PRIVATE /ENTRY:${ARG_ENTRY} /MAP:${CMAKE_BINARY_DIR}/${name}.map
    ${carried})
  if(KERU_DEBUG_TWINS)
    keru_debug_twin(${name} ${ARG_ENTRY} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS} LIBS ${ARG_LIBS}
      CARRIED ${carried})
  endif()
endfunction()

# The debug twin of image NAME, debug/NAME.efi: the very objects and libraries of the image,
# in the same order, linked again with the twin's flags. CMake links the objects that a
# target takes from elsewhere ($<TARGET_OBJECTS:...>, object files) first, in the order
# listed, and then its own compiled sources; the twin takes all of them from elsewhere.
function(keru_debug_twin name entry)
  cmake_parse_arguments(ARG "" "" "LIBS;CARRIED" ${ARGN})
  set(inputs)
  set(compiles_own FALSE)
  foreach(source IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(source MATCHES "^\\$<" OR source MATCHES "\\.(obj|o)$")
      list(APPEND inputs ${source})
    else()
      set(compiles_own TRUE)
    endif()
  endforeach()
  if(compiles_own)
    list(APPEND inputs $<TARGET_OBJECTS:${name}>)
  endif()
  add_executable(${name}_debug_twin ${inputs})
  set_target_properties(${name}_debug_twin PROPERTIES SUFFIX ".efi" OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/debug)
  target_link_libraries(${name}_debug_twin PRIVATE
    ${ARG_LIBS} keru_base keru_processor keru_compiler_support)
  target_link_options(${name}_debug_twin PRIVATE /ENTRY:${entry}
    /MAP:${CMAKE_BINARY_DIR}/debug/${name}.map ${KERU_TWIN_LINK_FLAGS} ${ARG_CARRIED})
endfunction()

function(keru_host_test name)
  if(KERU_IMAGES)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${KERU_INCLUDE_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} keru_test_support keru_base keru_processor GTest::gtest GTest::gtest_main)
  # Every test ends at its limit, failed, so that a test caught in a loop (a HOB walk over a
  # broken length, say) fails the suite with its name instead of stalling it. 60 s unless the
  # executable names its own: the slowest host test takes about 1 s under the sanitizers.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  # A parameterised case is known by its name alone (each suite names its cases from their
  # rows), not by its name and a printout of its parameter.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
