# cmake -DDATABASE=compile_commands.json -DEXTRA=more.json -P MergeCompileCommands.cmake
#
# Appends the entries of EXTRA (a JSON array of compile commands) to the compile command
# database that CMake writes for the build, for sources that custom commands compile (the
# test core) and that editors and clang-tidy would not see otherwise. CMake rewrites the
# database at every generate step, so this runs at every build; it changes nothing when the
# entries are already there.
file(READ "${EXTRA}" extra)
string(STRIP "${extra}" extra)
if(NOT EXISTS "${DATABASE}")
  file(WRITE "${DATABASE}" "${extra}\n")
  return()
endif()
file(READ "${DATABASE}" database)
string(STRIP "${database}" database)
string(JSON first GET "${extra}" 0 output)
string(FIND "${database}" "\"${first}\"" present)
if(present GREATER_EQUAL 0)
  return()
endif()
# Both are arrays: "[a, b]" and "[c]" become "[a, b, c]".
string(REGEX REPLACE "\\]$" "" head "${database}")
string(REGEX REPLACE "^\\[" "" tail "${extra}")
string(STRIP "${head}" head)
if(head STREQUAL "[")
  set(merged "[${tail}")
else()
  set(merged "${head},${tail}")
endif()
file(WRITE "${DATABASE}" "${merged}\n")
