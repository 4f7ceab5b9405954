# Runs palvo once and checks what it did:
#
#   cmake -DPALVO=<program> -DWORK=<scratch folder> -DARGS=<arguments, |-separated>
#         [-DINPUT=<text>]
#         [-DSTATUS=<exit status>] [-DOUT=<regex>] [-DERR=<regex>]
#         [-DNOT_OUT=<regex>] [-DJSON_STATUS=ON] [-DTWICE=ON] [-DBOARD_LOG=<regex>]
#         -P run_palvo.cmake
#
# @WORK@ in ARGS and INPUT names the scratch folder, which starts empty. INPUT
# is standard input (none: an empty file, so that no terminal is seen). OUT and
# ERR must match standard output and standard error, NOT_OUT must not match
# standard output. JSON_STATUS parses the one line of standard output that
# starts with '{' as JSON and checks the status document's members. TWICE runs
# the same command again first and checks the second run. BOARD_LOG runs palvo
# with PALVO_BOARD_LOG naming a file in the scratch folder, whose content must
# match.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "@WORK@" "${WORK}" args "${args}")
string(REPLACE "@WORK@" "${WORK}" input "${INPUT}")
file(WRITE "${WORK}/input.txt" "${input}")
if(DEFINED BOARD_LOG)
  set(ENV{PALVO_BOARD_LOG} "${WORK}/board.log")
endif()
if(TWICE)
  execute_process(COMMAND "${PALVO}" ${args} INPUT_FILE "${WORK}/input.txt"
                  OUTPUT_QUIET ERROR_QUIET)
endif()
execute_process(COMMAND "${PALVO}" ${args} INPUT_FILE "${WORK}/input.txt"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(report "palvo ${args}\nexit status ${status}\n--- standard output:\n${out}\n--- standard error:\n${err}")
if(DEFINED STATUS AND NOT status STREQUAL STATUS)
  message(FATAL_ERROR "expected exit status ${STATUS}\n${report}")
endif()
if(DEFINED OUT AND NOT out MATCHES "${OUT}")
  message(FATAL_ERROR "standard output does not match '${OUT}'\n${report}")
endif()
if(DEFINED NOT_OUT AND out MATCHES "${NOT_OUT}")
  message(FATAL_ERROR "standard output matches '${NOT_OUT}'\n${report}")
endif()
if(DEFINED ERR AND NOT err MATCHES "${ERR}")
  message(FATAL_ERROR "standard error does not match '${ERR}'\n${report}")
endif()
if(DEFINED BOARD_LOG)
  set(log "")
  if(EXISTS "${WORK}/board.log")
    file(READ "${WORK}/board.log" log)
  endif()
  if(NOT log MATCHES "${BOARD_LOG}")
    message(FATAL_ERROR "the board log does not match '${BOARD_LOG}':\n${log}\n${report}")
  endif()
endif()
if(JSON_STATUS)
  string(REGEX MATCHALL "(^|\n){[^\n]*" documents "${out}")
  list(LENGTH documents count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one JSON line, found ${count}\n${report}")
  endif()
  string(STRIP "${documents}" document)
  string(JSON effect ERROR_VARIABLE error GET "${document}" transition effect)
  if(error)
    message(FATAL_ERROR "the JSON line does not parse: ${error}\n${report}")
  endif()
  string(JSON outputs LENGTH "${document}" outputs)
  string(JSON layers LENGTH "${document}" outputs 1 layers)
  string(JSON label GET "${document}" outputs 0 layers 0 label)
  string(JSON open GET "${document}" link open)
  string(JSON state GET "${document}" link state)
  string(JSON inputs LENGTH "${document}" inputs)
  string(JSON input1 GET "${document}" inputs 0 label)
  string(JSON program GET "${document}" inputs 4 label)
  if(NOT effect STREQUAL "fade" OR NOT outputs EQUAL 2 OR NOT layers EQUAL 4
     OR NOT label STREQUAL "Cam \"1\"" OR NOT open OR NOT state STREQUAL "connected"
     OR NOT inputs EQUAL 5 OR NOT input1 STREQUAL "Cam \"1\"" OR NOT program STREQUAL "ON")
    message(FATAL_ERROR "unexpected status document ${document}\n${report}")
  endif()
endif()
