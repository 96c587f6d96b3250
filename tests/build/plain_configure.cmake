# A build made without a preset (as a distribution makes one) must not let the environment name
# roots to trust: it configures the source tree the plain way, with no options at all, and fails
# when any of its compile commands turns the test-only roots on.
#
#   cmake -DSOURCE=<source tree> -DBINARY=<scratch folder> -DGENERATOR=<generator> -P plain_configure.cmake
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
                RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the plain configure failed:\n${errors}")
endif()
file(READ ${BINARY}/compile_commands.json commands)
file(REMOVE_RECURSE ${BINARY})
string(FIND "${commands}" "app/shell/setup.cpp" setup_at)
if(setup_at EQUAL -1)
  message(FATAL_ERROR "the plain build does not compile app/shell/setup.cpp: nothing was checked")
endif()
string(FIND "${commands}" "-DVIGIL_TEST_ROOTS" roots_at)
if(NOT roots_at EQUAL -1)
  message(FATAL_ERROR "a build without a preset compiles the test-only roots option")
endif()
