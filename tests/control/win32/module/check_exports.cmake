# Passes when MODULE's export table holds exactly the four self-registration
# and class-object entry points, undecorated (no _Name@N forms).
#   cmake -DOBJDUMP=... -DMODULE=.../PALVO.OCX -P check_exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
list(TRANSFORM entries REPLACE "^\\[ *[0-9]+\\] " "")
list(SORT entries)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "exports of ${MODULE}: '${entries}', expected '${expected}'")
endif()
message(STATUS "exports of ${MODULE}: ${entries}")
