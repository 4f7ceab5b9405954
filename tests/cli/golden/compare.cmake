# Runs palvo on SCRIPT with a fresh registry folder and compares its standard
# output with EXPECTED byte for byte. @WORK@ in the script names the scratch
# folder.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${SCRIPT}" text)
string(REPLACE "@WORK@" "${WORK}" text "${text}")
file(WRITE "${WORK}/script.txt" "${text}")
execute_process(COMMAND "${PALVO}" --registry "${WORK}/registry" run "${WORK}/script.txt"
                OUTPUT_VARIABLE actual ERROR_VARIABLE messages RESULT_VARIABLE status)
file(READ "${EXPECTED}" expected)
string(REPLACE "@WORK@" "${WORK}" expected "${expected}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "palvo exited with ${status}:\n${messages}")
endif()
if(NOT actual STREQUAL expected)
  file(WRITE "${WORK}/actual.txt" "${actual}")
  message(FATAL_ERROR "traffic differs from ${EXPECTED}; got ${WORK}/actual.txt")
endif()
