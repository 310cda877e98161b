cmake_minimum_required(VERSION 3.25)
# Runs replay_compare once and checks its exit code and what it said.
#   COMPARE    the executable; ARGS its arguments separated by '|'
#   EXIT_CODE  the exit code expected; EXPECT a regular expression its output must match
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND "${COMPARE}" ${args} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "replay_compare ${args}\n${out}${err}")
if(NOT code STREQUAL "${EXIT_CODE}")
    message(FATAL_ERROR "exit code ${code}, expected ${EXIT_CODE}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
    message(FATAL_ERROR "output does not match: ${EXPECT}")
endif()
