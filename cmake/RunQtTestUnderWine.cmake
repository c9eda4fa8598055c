# Runs a Qt Test executable of the cross build under Wine. Qt Test's log does
# not reach ctest from a Windows program under Wine, so the test writes it to
# a file, which is printed here; the test's exit code is this script's.
#   cmake -DWINE=... -DPROGRAM=... -DLOG=... -P RunQtTestUnderWine.cmake
if(NOT DEFINED ENV{WINEDEBUG})
    set(ENV{WINEDEBUG} -all)
endif()
file(REMOVE "${LOG}")
# Z: is the root of the Unix file system in every Wine prefix.
string(REPLACE "/" "\\" windows_log "Z:${LOG}")
execute_process(COMMAND "${WINE}" "${PROGRAM}" -o "${windows_log},txt" RESULT_VARIABLE result)
if(EXISTS "${LOG}")
    file(READ "${LOG}" log)
    message("${log}")
else()
    message("(no test log was written)")
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "exit code ${result}")
endif()
