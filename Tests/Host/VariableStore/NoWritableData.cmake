# cmake -DNM=llvm-nm -DOBJECTS=a.o;b.o -P NoWritableData.cmake: fails when an object defines
# a symbol in a writable section (data, bss or common).
execute_process(COMMAND ${NM} --defined-only ${OBJECTS}
  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]* [bBdDC] [^\n]*" writable "${symbols}")
if(writable)
  string(REPLACE ";" "\n" writable "${writable}")
  message(FATAL_ERROR "writable static data in the variable store:\n${writable}")
endif()
list(LENGTH OBJECTS count)
message("variable store: no writable static data in ${count} objects")
