cmake_minimum_required(VERSION 3.25)
# Plays one replay session headless and compares its frames and sound with the session's references, or
# (MODE=record) writes the references from the run.
#   NAME              the session, as the messages name it
#   PLAYER, COMPARE   the player and replay_compare
#   DATA              the data folder played
#   SCRIPT, SEED      the automation script and the random seed
#   PREFS             a preferences file the sandbox starts with (its progress chooses the level), or empty
#   PREFS_NAME        where the sandbox keeps that file, relative to the sandbox
#   WORK              the session's folder (removed first): Sandbox, Shots, sound.wav, output.txt
#   REFERENCES        the session's reference folder: its PNG frames and sound.txt (energies per window)
#   EXPECT            a regular expression the player's output must match: the states the session reaches
#                     ("@LF@" stands for a line break, which a build tool's command line cannot hold)
#   ALLOW             a regular expression of output that the error check passes over (an error the session
#                     plays on purpose), or empty
#   MODE              "check" (the default) or "record"
#   GFX_API           the graphics device to play on (the player's default when empty)
#   DEVICE            a device profile to play on (its screen sets the frames' size), or empty
#   ARGS              more arguments for the player, separated by '|'
#   WRAPPER           a command, its arguments separated by '|', that runs the player: the player's command
#                     line follows its own arguments, and its exit code is the player's
#   IMAGE_TOLERANCE   per channel, of 255; IMAGE_SHARE: the percentage of pixels allowed past it
#   FRAME_TOLERANCE   sample frames the sound's length may be off; ENERGY_TOLERANCE: per window, full scale 1
#   PREFIX            ON: the session plays the first part of the references' session: the frames it takes
#                     are compared, the later ones and the sound are not
get_filename_component(REFERENCES "${REFERENCES}" ABSOLUTE)
string(REPLACE "@LF@" "\n" EXPECT "${EXPECT}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/Shots")
if(PREFS)
    get_filename_component(prefsDir "${WORK}/Sandbox/${PREFS_NAME}" DIRECTORY)
    file(MAKE_DIRECTORY "${prefsDir}")
    file(COPY_FILE "${PREFS}" "${WORK}/Sandbox/${PREFS_NAME}")
endif()

set(args --data "${DATA}" --seed "${SEED}" --script "${SCRIPT}" --screenshot-dir "${WORK}/Shots" -audioCapture "${WORK}/sound.wav")
if(GFX_API)
    list(APPEND args --gfx-api "${GFX_API}")
endif()
if(DEVICE)
    list(APPEND args --device "${DEVICE}")
endif()
if(ARGS)
    string(REPLACE "|" ";" extra "${ARGS}")
    list(APPEND args ${extra})
endif()
set(command "${PLAYER}")
if(WRAPPER)
    string(REPLACE "|" ";" command "${WRAPPER}")
    list(APPEND command "${PLAYER}")
endif()
string(TIMESTAMP started "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY "ORVIX_SANDBOX=${WORK}/Sandbox" ${command} ${args}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(TIMESTAMP ended "%s")
math(EXPR seconds "${ended} - ${started}")
set(all "${out}${err}")
file(WRITE "${WORK}/output.txt" "${all}")
message(STATUS "Replay ${NAME}: the player ran for about ${seconds} s; its output is in ${WORK}/output.txt")
if(NOT code STREQUAL "0")
    message(FATAL_ERROR "Replay ${NAME}: the player ended with ${code}:\n${all}")
endif()
if(NOT all MATCHES "${EXPECT}")
    message(FATAL_ERROR "Replay ${NAME}: the player's output does not match ${EXPECT}; the session no longer reaches the states its frames show:\n${all}")
endif()
set(checked "${all}")
if(ALLOW)
    string(REGEX REPLACE "${ALLOW}" "" checked "${all}")
endif()
if(checked MATCHES "not available on the managed runtime|Exception|Error|[^_]error[^=]")
    message(FATAL_ERROR "Replay ${NAME}: the player reported an error:\n${all}")
endif()

file(GLOB shots RELATIVE "${WORK}/Shots" "${WORK}/Shots/*.png")
list(SORT shots)
if(NOT shots)
    message(FATAL_ERROR "Replay ${NAME}: the script ${SCRIPT} took no screenshot.")
endif()

if(MODE STREQUAL "record")
    file(GLOB stale "${REFERENCES}/*.png")
    if(stale)
        file(REMOVE ${stale})
    endif()
    file(MAKE_DIRECTORY "${REFERENCES}")
    foreach(shot ${shots})
        file(COPY_FILE "${WORK}/Shots/${shot}" "${REFERENCES}/${shot}")
    endforeach()
    execute_process(COMMAND "${COMPARE}" energies "${WORK}/sound.wav" OUTPUT_FILE "${REFERENCES}/sound.txt"
        RESULT_VARIABLE code ERROR_VARIABLE err)
    if(NOT code STREQUAL "0")
        message(FATAL_ERROR "Replay ${NAME}: ${err}")
    endif()
    string(REPLACE ";" ", " shown "${shots}")
    message(STATUS "Replay ${NAME}: wrote ${shown} and sound.txt into ${REFERENCES}")
    return()
endif()

# Every reference frame must have been taken again, and every frame taken must have a reference.
set(failed "")
file(GLOB references RELATIVE "${REFERENCES}" "${REFERENCES}/*.png")
foreach(shot ${shots})
    if(NOT shot IN_LIST references)
        list(APPEND failed "${shot} has no reference")
    endif()
endforeach()
foreach(reference ${references})
    if(NOT reference IN_LIST shots)
        if(NOT PREFIX)
            list(APPEND failed "${reference} was not taken")
        endif()
        continue()
    endif()
    execute_process(COMMAND "${COMPARE}" image "${REFERENCES}/${reference}" "${WORK}/Shots/${reference}" ${IMAGE_TOLERANCE} ${IMAGE_SHARE}
        RESULT_VARIABLE code OUTPUT_VARIABLE said ERROR_VARIABLE err)
    string(STRIP "${said}${err}" said)
    message(STATUS "${said}")
    if(code STREQUAL "1")
        list(APPEND failed "${reference} differs")
    elseif(NOT code STREQUAL "0")
        list(APPEND failed "${reference} cannot be compared")
    endif()
endforeach()
if(NOT PREFIX)
    execute_process(COMMAND "${COMPARE}" sound "${REFERENCES}/sound.txt" "${WORK}/sound.wav" ${FRAME_TOLERANCE} ${ENERGY_TOLERANCE}
        RESULT_VARIABLE code OUTPUT_VARIABLE said ERROR_VARIABLE err)
    string(STRIP "${said}${err}" said)
    message(STATUS "${said}")
    if(code STREQUAL "1")
        list(APPEND failed "the sound differs")
    elseif(NOT code STREQUAL "0")
        list(APPEND failed "the sound cannot be compared")
    endif()
endif()

if(failed)
    string(REPLACE ";" "; " shown "${failed}")
    message(FATAL_ERROR "Replay ${NAME}: ${shown}. The new frames are in ${WORK}/Shots and the sound in ${WORK}/sound.wav. "
        "If the change is meant, `make replay-references` writes new references into ${REFERENCES}.")
endif()
