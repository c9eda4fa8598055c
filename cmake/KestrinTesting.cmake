# How a test is built and handed to ctest, in one place for every suite:
#
#   kestrin_add_gtest(TARGET SOURCES src... [LIBRARIES lib...] [DEPENDS target...])
#       A GoogleTest executable (linked with GTest::gtest_main). On Linux each
#       case is its own ctest test; in a cross build, which ctest runs under
#       Wine (slow to start), the executable is one test that leaves its XML
#       report in <build>/gtest-results/, where ./test counts the Windows cases.
#
#   kestrin_add_qt_test(TARGET SOURCES src... [LIBRARIES lib...] [NAME test] [NO_TEST])
#       A Qt Test executable (linked with Qt6::Test), run on the offscreen
#       platform as the ctest test NAME (TARGET by default). NO_TEST builds
#       it only, for tests that run it several ways through kestrin_add_test.
#
#   kestrin_qt_test_command(OUT TARGET NAME)
#       Sets OUT to the command that runs the Qt Test executable TARGET as the
#       test NAME (under Wine in a cross build, with its log printed).
#
#   kestrin_add_test(NAME name COMMAND command... [OFFSCREEN]
#                    [ENVIRONMENT VAR=value...] [PROPERTIES property value...])
#       One ctest test. OFFSCREEN puts QT_QPA_PLATFORM=offscreen first in its
#       environment, with one desktop screen of 3840 x 2160 (offscreen's own
#       800 x 800 has no room for the editor window's layout even at scale 1;
#       this one has room at scale 2); PROPERTIES go to set_tests_properties
#       as they stand (TIMEOUT, RESOURCE_LOCK, SKIP_RETURN_CODE,
#       WORKING_DIRECTORY, ...).
#
#   kestrin_add_x11_test(NAME name SCREEN WIDTHxHEIGHT [WORK_AREA X,Y,W,H]
#                        COMMAND command... [ENVIRONMENT VAR=value...])
#       One ctest test that runs its command in a real X display of that size
#       (Xvfb, the xcb platform; tests/support/run_in_xvfb.py), with the
#       available area a desktop panel leaves when WORK_AREA is given.
#       Skipped (77) where Xvfb is missing; not in a cross build.
include_guard(GLOBAL)
include(GoogleTest)
set(KESTRIN_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})

get_filename_component(KESTRIN_OFFSCREEN_SCREENS ${CMAKE_CURRENT_LIST_DIR}/../tests/support/offscreen_desktop.json
                       ABSOLUTE)
set(KESTRIN_TEST_FONT_DIR /usr/share/fonts/truetype/dejavu CACHE PATH
    "Fonts for window tests of a cross build (Debian package fonts-dejavu-core)")
set(KESTRIN_OFFSCREEN_DESKTOP "QT_QPA_PLATFORM=offscreen:configfile=${KESTRIN_OFFSCREEN_SCREENS}")

function(kestrin_add_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "OFFSCREEN" "NAME" "COMMAND;ENVIRONMENT;PROPERTIES")
    if(NOT arg_NAME OR NOT arg_COMMAND)
        message(FATAL_ERROR "kestrin_add_test: NAME and COMMAND are required")
    endif()
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
    set(environment ${arg_ENVIRONMENT})
    if(arg_OFFSCREEN)
        list(PREPEND environment "${KESTRIN_OFFSCREEN_DESKTOP}")
    endif()
    if(NOT CMAKE_CROSSCOMPILING AND NOT environment MATCHES "LOCALAPPDATA=")
        # The window tests point LOCALAPPDATA at a scratch folder at each test
        # function while Qt Test's watchdog thread reads the environment. A
        # variable there from the start is replaced in place; one added later
        # makes setenv move the environment's array under the other thread's
        # read (seen: a crash in getenv).
        list(APPEND environment "LOCALAPPDATA=${CMAKE_BINARY_DIR}/tests/no-data-folder-here")
    endif()
    if(CMAKE_CROSSCOMPILING AND environment MATCHES "QT_QPA_PLATFORM=offscreen")
        # Qt for Windows on the offscreen platform reads its fonts from a
        # folder: the free face the Linux tests use too.
        list(APPEND environment "QT_QPA_FONTDIR=${KESTRIN_TEST_FONT_DIR}")
    endif()
    if(CMAKE_CROSSCOMPILING)
        # Wine drops the variables named QT_*: they travel as KESTRIN_WINE_QT_*
        # and the window tests put them back (tests/support/wine_qt_environment.cpp).
        list(TRANSFORM environment PREPEND "KESTRIN_WINE_" REGEX "^QT_")
    endif()
    if(environment)
        set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    if(arg_PROPERTIES)
        set_tests_properties(${arg_NAME} PROPERTIES ${arg_PROPERTIES})
    endif()
endfunction()

function(kestrin_add_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;DEPENDS")
    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${target} COMMAND ${target} --gtest_brief=1 --gtest_output=xml:gtest-results/
                 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    else()
        gtest_discover_tests(${target})
    endif()
endfunction()

function(kestrin_add_qt_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TEST" "NAME" "SOURCES;LIBRARIES")
    add_executable(${target} ${arg_SOURCES})
    if(CMAKE_CROSSCOMPILING)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/wine_qt_environment.cpp)
    endif()
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} Qt6::Test)
    if(TARGET Qt6::QOffscreenIntegrationPlugin AND NOT QT6_IS_SHARED_LIBS_BUILD)
        # A static Qt links its default platform only; the tests run offscreen.
        qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    endif()
    if(NOT arg_NAME)
        set(arg_NAME ${target})
    endif()
    if(NOT arg_NO_TEST)
        kestrin_qt_test_command(command ${target} ${arg_NAME})
        kestrin_add_test(NAME ${arg_NAME} COMMAND ${command} OFFSCREEN)
    endif()
endfunction()

# The command that runs the Qt Test executable TARGET as the test NAME: the
# executable itself, or in a cross build a script that runs it under Wine and
# prints its log (RunQtTestUnderWine.cmake).
function(kestrin_qt_test_command out target name)
    if(CMAKE_CROSSCOMPILING)
        set(${out} ${CMAKE_COMMAND} -DWINE=${KESTRIN_WINE} -DPROGRAM=$<TARGET_FILE:${target}>
            -DLOG=${CMAKE_CURRENT_BINARY_DIR}/${name}.log -P ${KESTRIN_TESTING_DIR}/RunQtTestUnderWine.cmake PARENT_SCOPE)
    else()
        set(${out} ${target} PARENT_SCOPE)
    endif()
endfunction()

function(kestrin_add_x11_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SCREEN;WORK_AREA" "COMMAND;ENVIRONMENT")
    if(CMAKE_CROSSCOMPILING)
        return()
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(work_area)
    if(arg_WORK_AREA)
        set(work_area --work-area ${arg_WORK_AREA})
    endif()
    kestrin_add_test(NAME ${arg_NAME}
        COMMAND ${Python3_EXECUTABLE} ${KESTRIN_TESTING_DIR}/../tests/support/run_in_xvfb.py
                --screen ${arg_SCREEN} ${work_area} -- ${arg_COMMAND}
        ENVIRONMENT ${arg_ENVIRONMENT}
        PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()
