cmake_minimum_required(VERSION 3.25)
# Runs the player once on a fresh data folder and checks its exit code and console output.
#   PLAYER       the executable
#   WORK         the data folder to create (removed first)
#   BOOT_CONFIG  a file to copy in as "boot.config", "folder" for a folder of that name, or empty for none
#   METADATA     a file to copy in as "global-metadata.dat", or empty for none
#   DATA_ARCHIVE a file to copy in as "data.orvix3d", or empty for none
#   DATA_FOLDER  a data folder whose loose files are copied in first (its archive left behind)
#   TRUNCATE     "file|bytes": that copied file cut to its first bytes
#   ARGS         arguments separated by '|'; "--data WORK" goes first unless they name --data themselves
#   EXIT_CODE    the exit code expected
#   EXPECT       a regular expression the output must match; REJECT one it must not
#   FILES        files (relative to WORK) the run must have written
#   PREFS        a preferences file the sandbox starts with, kept at PREFS_NAME inside it; or empty
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(DATA_FOLDER)
    file(GLOB loose LIST_DIRECTORIES true "${DATA_FOLDER}/*")
    list(FILTER loose EXCLUDE REGEX "/data\\.orvix3d$")
    file(COPY ${loose} DESTINATION "${WORK}")
endif()
if(TRUNCATE)
    string(REPLACE "|" ";" cut "${TRUNCATE}")
    list(GET cut 0 cutFile)
    list(GET cut 1 cutBytes)
    execute_process(COMMAND truncate "--size=${cutBytes}" "${WORK}/${cutFile}" COMMAND_ERROR_IS_FATAL ANY)
endif()
if(BOOT_CONFIG STREQUAL "folder")
    file(MAKE_DIRECTORY "${WORK}/boot.config")
elseif(BOOT_CONFIG)
    file(COPY_FILE "${BOOT_CONFIG}" "${WORK}/boot.config")
endif()
if(METADATA)
    file(COPY_FILE "${METADATA}" "${WORK}/global-metadata.dat")
endif()
if(DATA_ARCHIVE)
    file(COPY_FILE "${DATA_ARCHIVE}" "${WORK}/data.orvix3d")
endif()

if(PREFS)
    get_filename_component(prefsDir "${WORK}/Sandbox/${PREFS_NAME}" DIRECTORY)
    file(MAKE_DIRECTORY "${prefsDir}")
    file(COPY_FILE "${PREFS}" "${WORK}/Sandbox/${PREFS_NAME}")
endif()

string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "@WORK@" "${WORK}" args "${args}")
if(NOT "--data" IN_LIST args)
    list(PREPEND args --data "${WORK}")
endif()
# Each run has its own sandbox (preferences, documents) inside its folder, and no display but one the run
# starts itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY "ORVIX_SANDBOX=${WORK}/Sandbox" "${PLAYER}" ${args}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
message(STATUS "skivdorn ${args}\n${all}")

if(NOT code STREQUAL "${EXIT_CODE}")
    message(FATAL_ERROR "exit code ${code}, expected ${EXIT_CODE}")
endif()
if(EXPECT AND NOT all MATCHES "${EXPECT}")
    message(FATAL_ERROR "output does not match: ${EXPECT}")
endif()
if(REJECT AND all MATCHES "${REJECT}")
    message(FATAL_ERROR "output matches what it must not: ${REJECT}")
endif()
string(REPLACE "|" ";" files "${FILES}")
foreach(file ${files})
    if(NOT EXISTS "${WORK}/${file}")
        message(FATAL_ERROR "the run did not write ${file}")
    endif()
endforeach()
