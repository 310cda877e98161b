# Build conventions shared by every directory.
#
# orvix_library(<target> [DIRS <dir>...] [LIBS <target>...] [PRIVATE_LIBS <target>...] [SYSTEM_LIBS <lib>...]
#               [TEST_LIBS <target>...] [TEST_LABELS <label>=<filter>...] [TEST_ALONE <filter>])
#   One static library from the *.cpp / *.c files of the listed directories (default: the current one).
#   LIBS names the Orvix libraries its headers build on, PRIVATE_LIBS those only its sources use. Neither
#   is linked into the library itself: every executable links the whole closure once, each archive whole,
#   through orvix_link(), so that start-up registrations survive the linker and no archive is pulled in
#   twice. The split decides which headers a file may include (scripts/check-layering.py, Build.Layering):
#   a header those of its library and of the public closure of its LIBS, a source also those of its
#   PRIVATE_LIBS and their public closure.
#   Every <dir>/Tests/*.cpp becomes one GoogleTest executable, registered with CTest.
#   TEST_LABELS gives the CTest label <label> to the tests matching the GoogleTest filter <filter> (for
#   example tsan=*Concurrent*, which `make test-tsan` runs); the filters must not overlap. TEST_ALONE is a
#   filter of tests that each need a process of their own (see orvix_add_gtests).
include(GoogleTest)

function(orvix_whole out)
    set(result)
    foreach(lib ${ARGN})
        list(APPEND result "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# orvix_link(<executable> <orvix library>...): links the libraries and everything they build on, whole.
# A library must be defined before an executable that links it. A later call for the same executable adds
# only what the earlier ones did not link, so that no archive is linked whole twice.
function(orvix_link target)
    get_property(linked TARGET ${target} PROPERTY ORVIX_CLOSURE)
    set(closure)
    set(pending ${ARGN})
    while(pending)
        list(POP_FRONT pending lib)
        if(NOT lib IN_LIST closure AND NOT lib IN_LIST linked)
            if(NOT TARGET ${lib})
                message(FATAL_ERROR "orvix_link(${target}): ${lib} is not defined yet")
            endif()
            list(APPEND closure ${lib})
            get_property(deps GLOBAL PROPERTY ORVIX_DEPS_${lib})
            list(APPEND pending ${deps})
        endif()
    endwhile()
    orvix_whole(whole ${closure})
    target_link_libraries(${target} PRIVATE ${whole})
    set_property(TARGET ${target} APPEND PROPERTY ORVIX_CLOSURE ${closure})
    # What the layering description records of the executable.
    set_property(TARGET ${target} APPEND PROPERTY ORVIX_LINKS ${ARGN})
    set_property(GLOBAL APPEND PROPERTY ORVIX_LINKED_EXECUTABLES ${target})
endfunction()

# The layering description: <build>/layering.json, written once every directory is configured, names each
# library (its source directories relative to the source root, public and private Orvix dependencies), each
# library's test executable (the library it tests, its test folder and the libraries it links) and each
# other executable linked with orvix_link (its sources, the libraries it links, and whether it may use the
# test support of Testing/ and of the test folders: the target property ORVIX_TESTING, which every
# GoogleTest executable has). scripts/check-layering.py reads it.
function(orvix_json_list out)
    set(items)
    foreach(item ${ARGN})
        list(APPEND items "\"${item}\"")
    endforeach()
    list(JOIN items ", " joined)
    set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

function(orvix_write_layering)
    get_property(libraries GLOBAL PROPERTY ORVIX_LIBRARIES)
    get_property(tests GLOBAL PROPERTY ORVIX_TEST_EXECUTABLES)
    get_property(executables GLOBAL PROPERTY ORVIX_LINKED_EXECUTABLES)
    set(entries)
    foreach(lib ${libraries})
        get_property(dirs GLOBAL PROPERTY ORVIX_DIRS_${lib})
        get_property(public GLOBAL PROPERTY ORVIX_PUBLIC_${lib})
        get_property(private GLOBAL PROPERTY ORVIX_PRIVATE_${lib})
        orvix_json_list(dirs ${dirs})
        orvix_json_list(public ${public})
        orvix_json_list(private ${private})
        list(APPEND entries "    {\"name\": \"${lib}\", \"dirs\": ${dirs}, \"public\": ${public}, \"private\": ${private}}")
    endforeach()
    list(JOIN entries ",\n" library_entries)
    set(entries)
    foreach(test ${tests})
        get_property(dir TARGET ${test} PROPERTY ORVIX_TEST_DIR)
        get_property(links TARGET ${test} PROPERTY ORVIX_LINKS)
        list(GET links 0 library)
        orvix_json_list(links ${links})
        list(APPEND entries "    {\"name\": \"${test}\", \"library\": \"${library}\", \"dir\": \"${dir}\", \"links\": ${links}}")
    endforeach()
    list(JOIN entries ",\n" test_entries)
    set(entries)
    foreach(exe ${executables})
        if(exe IN_LIST tests)
            continue()
        endif()
        get_property(base TARGET ${exe} PROPERTY SOURCE_DIR)
        get_property(sources TARGET ${exe} PROPERTY SOURCES)
        get_property(links TARGET ${exe} PROPERTY ORVIX_LINKS)
        get_property(testing TARGET ${exe} PROPERTY ORVIX_TESTING)
        if(testing)
            set(testing true)
        else()
            set(testing false)
        endif()
        set(own)
        foreach(source ${sources})
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} NORMALIZE)
            cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${source} NORMALIZE inside)
            # Jumbo batches live in the build folder; the sources they include are listed too.
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE generated)
            if(inside AND NOT generated)
                file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
                list(APPEND own ${source})
            endif()
        endforeach()
        orvix_json_list(own ${own})
        orvix_json_list(links ${links})
        list(APPEND entries "    {\"name\": \"${exe}\", \"sources\": ${own}, \"links\": ${links}, \"testing\": ${testing}}")
    endforeach()
    list(JOIN entries ",\n" executable_entries)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layering.json CONTENT
        "{\n  \"libraries\": [\n${library_entries}\n  ],\n  \"tests\": [\n${test_entries}\n  ],\n  \"executables\": [\n${executable_entries}\n  ]\n}\n"
        @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orvix_write_layering)

# Jumbo compilation: a target's C++ sources are compiled ORVIX_JUMBO_BATCH at a time, each batch one
# translation unit that includes them, which parses the shared headers and instantiates the shared
# templates once per batch instead of once per file. Every file still compiles on its own
# (-DORVIX_JUMBO=OFF, checked by scripts/check-separate-compile.sh), so file-local names must stay
# distinct within a target. The batch files name the sources relative to the source root, so that the
# compiler cache serves them in every checkout. Sources given their own compile options or definitions
# (set after the target is made, hence the deferred call) are compiled alone.
option(ORVIX_JUMBO "Compile each target's sources in batches" ON)
set(ORVIX_JUMBO_BATCH 32 CACHE STRING "Sources per jumbo translation unit")

# The test executables share one precompiled header of the test framework and standard headers
# (Testing/TestPrecompiled.h), parsed once per build instead of once per test translation unit. Not with
# clang: its options for making and using one name the header by absolute path in a form the compiler
# cache keeps as it is, so a fresh checkout would miss the cache for every test.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(orvix_pch_default ON)
else()
    set(orvix_pch_default OFF)
endif()
option(ORVIX_PCH "Precompile the test executables' common system headers" ${orvix_pch_default})

# GCC warns of a type in an included file deriving from a file-local type, which every fixture of an
# included test source does; that warning is for headers, and an included source is not one.
if(ORVIX_JUMBO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

function(orvix_jumbo_sources target)
    set_property(TARGET ${target} PROPERTY ORVIX_JUMBO_PENDING ${ARGN})
    # A deferred call's arguments are expanded when it runs, so the name goes in as text now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL orvix_jumbo_finish [[${target}]])")
endfunction()

function(orvix_jumbo_finish target)
    get_property(sources TARGET ${target} PROPERTY ORVIX_JUMBO_PENDING)
    set(alone)
    set(batched)
    foreach(source ${sources})
        get_source_file_property(options ${source} COMPILE_OPTIONS)
        get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
        if(NOT ORVIX_JUMBO OR NOT source MATCHES "\\.cpp$" OR options OR definitions)
            list(APPEND alone ${source})
        else()
            list(APPEND batched ${source})
        endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
        target_sources(${target} PRIVATE ${sources})
        return()
    endif()
    list(SORT batched)
    # Batches of even size, so that the last is not a straggler of one or two files.
    math(EXPR batches "(${count} + ${ORVIX_JUMBO_BATCH} - 1) / ${ORVIX_JUMBO_BATCH}")
    set(index 0)
    set(jumbo_files)
    foreach(batch RANGE 1 ${batches})
        math(EXPR end "${count} * ${batch} / ${batches}")
        set(content "// Generated: the sources of one jumbo batch of ${target}.\n")
        while(index LESS end)
            list(GET batched ${index} source)
            file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${source})
            string(APPEND content "#include \"${shown}\"\n")
            math(EXPR index "${index} + 1")
        endwhile()
        set(jumbo ${CMAKE_CURRENT_BINARY_DIR}/jumbo/${target}_${batch}.cpp)
        file(CONFIGURE OUTPUT ${jumbo} CONTENT "${content}")
        list(APPEND jumbo_files ${jumbo})
    endforeach()
    # The originals stay in the target for editors and dependency scanning, but are not compiled.
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${jumbo_files} ${batched} ${alone})
endfunction()

# orvix_tests_matching(<test executable> <filter> <out>): whether a test the executable's sources define
# (TEST, TEST_F, TEST_P) matches the GoogleTest filter, so that a label's build holds only executables
# that have tests of it.
function(orvix_tests_matching test_target filter out)
    get_property(sources TARGET ${test_target} PROPERTY ORVIX_JUMBO_PENDING)
    string(REGEX REPLACE "-.*" "" positive "${filter}")
    string(REPLACE "." "\\." positive "${positive}")
    string(REPLACE "*" ".*" positive "${positive}")
    string(REPLACE "?" "." positive "${positive}")
    string(REPLACE ":" "|" positive "${positive}")
    foreach(source ${sources})
        file(STRINGS ${source} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
        foreach(line ${lines})
            if(line MATCHES "^[A-Z_]+\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)")
                # Parameterised names carry a prefix and an index around Suite.Name.
                if("${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" MATCHES "^(${positive})$"
                        OR "x/${CMAKE_MATCH_1}.${CMAKE_MATCH_2}/0" MATCHES "^(${positive})$")
                    set(${out} TRUE PARENT_SCOPE)
                    return()
                endif()
            endif()
        endforeach()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# orvix_add_gtests(<test executable> [LABELS <label>=<filter>...] [ALONE <filter>])
#   Registers a GoogleTest executable with CTest. Its tests run whole, one process for all of them: a test
#   leaves the process as it found it, and starting an executable (above all under the sanitizers) costs
#   more than most of its tests. GoogleTest names each failing test in the output. The tests of each label
#   run as one more entry, <executable>.<label>, with that label (`ctest -L tsan`); the executable is added
#   to the global ORVIX_LABELLED_<label> list when it holds such tests (orvix_tsan_tests builds that of tsan). Tests
#   matching ALONE need a process of their own (they start what starts once per process) and are
#   registered one by one.
function(orvix_add_gtests test_target)
    cmake_parse_arguments(A "" "" "LABELS;ALONE" ${ARGN})
    set_property(TARGET ${test_target} PROPERTY ORVIX_TESTING ON)
    set(properties TIMEOUT 1800 ENVIRONMENT ORVIX_SOURCE_ROOT=${CMAKE_SOURCE_DIR})
    set(excluded "")
    foreach(entry ${A_LABELS})
        string(REGEX REPLACE "=.*" "" label "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" filter "${entry}")
        if(A_ALONE)
            set(filter "${filter}-${A_ALONE}")
        endif()
        orvix_tests_matching(${test_target} "${filter}" holds)
        if(holds)
            add_test(NAME ${test_target}.${label} COMMAND ${test_target} --gtest_filter=${filter})
            set_tests_properties(${test_target}.${label} PROPERTIES ${properties} LABELS ${label})
            set_property(GLOBAL APPEND PROPERTY ORVIX_LABELLED_${label} ${test_target})
            string(REGEX REPLACE "-.*" "" filter "${filter}")
            string(APPEND excluded ":${filter}")
        endif()
    endforeach()
    if(A_ALONE)
        string(APPEND excluded ":${A_ALONE}")
        gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 120 TEST_FILTER "${A_ALONE}" PROPERTIES ${properties})
    endif()
    if(NOT excluded MATCHES "^:\\*(:|$)")
        if(excluded)
            string(SUBSTRING "${excluded}" 1 -1 excluded)
            set(excluded "-${excluded}")
        else()
            set(excluded "*")
        endif()
        add_test(NAME ${test_target} COMMAND ${test_target} --gtest_filter=${excluded})
        set_tests_properties(${test_target} PROPERTIES ${properties})
    endif()
endfunction()

function(orvix_library target)
    cmake_parse_arguments(A "" "" "DIRS;LIBS;PRIVATE_LIBS;SYSTEM_LIBS;TEST_LIBS;TEST_LABELS;TEST_ALONE" ${ARGN})
    if(NOT A_DIRS)
        set(A_DIRS .)
    endif()
    set(sources)
    foreach(dir ${A_DIRS})
        file(GLOB found CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        # A directory that has no sources yet still gives a library others can link.
        set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
        file(WRITE ${placeholder} "")
        set(sources ${placeholder})
    endif()
    add_library(${target} STATIC)
    orvix_jumbo_sources(${target} ${sources})
    set_property(GLOBAL PROPERTY ORVIX_DEPS_${target} ${A_LIBS} ${A_PRIVATE_LIBS})
    set_property(GLOBAL PROPERTY ORVIX_PUBLIC_${target} ${A_LIBS})
    set_property(GLOBAL PROPERTY ORVIX_PRIVATE_${target} ${A_PRIVATE_LIBS})
    set(relative_dirs)
    foreach(dir ${A_DIRS})
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        cmake_path(NORMAL_PATH relative)
        string(REGEX REPLACE "/$" "" relative "${relative}")
        list(APPEND relative_dirs ${relative})
    endforeach()
    set_property(GLOBAL PROPERTY ORVIX_DIRS_${target} ${relative_dirs})
    set_property(GLOBAL APPEND PROPERTY ORVIX_LIBRARIES ${target})
    target_link_libraries(${target} PUBLIC ${A_SYSTEM_LIBS})

    # One test executable per test folder. Folders of one library are not merged into one executable:
    # their test helpers share names (several ConsoleCapture classes, one object-model environment per
    # folder), which would silently break the one-definition rule; with lld each link is cheap.
    foreach(dir ${A_DIRS})
        file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/Tests/*.cpp)
        if(tests)
            if(dir STREQUAL ".")
                set(suffix "")
            else()
                string(REPLACE "/" "_" suffix "_${dir}")
                string(TOLOWER "${suffix}" suffix)
            endif()
            set(test_target ${target}${suffix}_tests)
            add_executable(${test_target})
            orvix_jumbo_sources(${test_target} ${tests})
            orvix_link(${test_target} ${target} ${A_TEST_LIBS})
            file(RELATIVE_PATH test_dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/Tests)
            cmake_path(NORMAL_PATH test_dir)
            set_property(TARGET ${test_target} PROPERTY ORVIX_TEST_DIR ${test_dir})
            set_property(GLOBAL APPEND PROPERTY ORVIX_TEST_EXECUTABLES ${test_target})
            # The tests' own code is not optimised: it runs in moments either way, and optimising it took
            # more than half of its compile time. The engine libraries it links stay as their build has them.
            target_compile_options(${test_target} PRIVATE -O0)
            target_link_libraries(${test_target} PRIVATE GTest::gtest GTest::gmock orvix_test_main)
            if(ORVIX_PCH)
                target_precompile_headers(${test_target} REUSE_FROM orvix_test_pch)
                target_compile_definitions(${test_target} PRIVATE _REENTRANT)
            endif()
            # Fixture folders are named relative to the source root, so that the command line (and with it
            # the compiler cache entry) is the same in every checkout; Testing/TestFixtures.h resolves them.
            file(RELATIVE_PATH fixtures ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/Tests/Fixtures)
            target_compile_definitions(${test_target} PRIVATE ORVIX_TEST_FIXTURES="${fixtures}")
            orvix_add_gtests(${test_target} LABELS ${A_TEST_LABELS} ALONE ${A_TEST_ALONE})
        endif()
    endforeach()
endfunction()
