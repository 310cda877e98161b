# Build conventions shared by every directory.
#
# orvix_library(<target> [DIRS <dir>...] [LIBS <target>...] [SYSTEM_LIBS <lib>...] [TEST_LABELS <label>=<filter>...])
#   One static library from the *.cpp / *.c files of the listed directories (default: the current one).
#   LIBS names the Orvix libraries it builds on. They are not linked into the library itself: every
#   executable links the whole closure once, each archive whole, through orvix_link(), so that start-up
#   registrations survive the linker and no archive is pulled in twice.
#   Every <dir>/Tests/*.cpp becomes one GoogleTest executable, registered with CTest.
#   TEST_LABELS gives the CTest label <label> to the tests matching the GoogleTest filter <filter> (for
#   example tsan=*Concurrent*, which `make test-tsan` runs); the filters must not overlap.
include(GoogleTest)

function(orvix_whole out)
    set(result)
    foreach(lib ${ARGN})
        list(APPEND result "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# orvix_link(<executable> <orvix library>...): links the libraries and everything they build on, whole.
# A library must be defined before an executable that links it.
function(orvix_link target)
    set(closure)
    set(pending ${ARGN})
    while(pending)
        list(POP_FRONT pending lib)
        if(NOT lib IN_LIST closure)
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
endfunction()

function(orvix_library target)
    cmake_parse_arguments(A "" "" "DIRS;LIBS;SYSTEM_LIBS;TEST_LIBS;TEST_LABELS" ${ARGN})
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
    add_library(${target} STATIC ${sources})
    set_property(GLOBAL PROPERTY ORVIX_DEPS_${target} ${A_LIBS})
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
            add_executable(${test_target} ${tests})
            orvix_link(${test_target} ${target} ${A_TEST_LIBS})
            target_link_libraries(${test_target} PRIVATE GTest::gtest GTest::gmock orvix_test_main)
            # Fixture folders are named relative to the source root, so that the command line (and with it
            # the compiler cache entry) is the same in every checkout; Testing/TestFixtures.h resolves them.
            file(RELATIVE_PATH fixtures ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/Tests/Fixtures)
            target_compile_definitions(${test_target} PRIVATE ORVIX_TEST_FIXTURES="${fixtures}")
            set(test_properties TIMEOUT 300 ENVIRONMENT ORVIX_SOURCE_ROOT=${CMAKE_SOURCE_DIR})
            set(unlabelled "")
            foreach(entry ${A_TEST_LABELS})
                string(REGEX REPLACE "=.*" "" label "${entry}")
                string(REGEX REPLACE "^[^=]*=" "" filter "${entry}")
                gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 120 TEST_FILTER "${filter}"
                    PROPERTIES ${test_properties} LABELS ${label})
                string(APPEND unlabelled ":${filter}")
            endforeach()
            if(unlabelled)
                string(SUBSTRING "${unlabelled}" 1 -1 unlabelled)
                gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 120 TEST_FILTER "-${unlabelled}" PROPERTIES ${test_properties})
            else()
                gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 120 PROPERTIES ${test_properties})
            endif()
        endif()
    endforeach()
endfunction()
