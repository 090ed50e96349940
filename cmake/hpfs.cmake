include(GoogleTest)

# hpfs_test(NAME SOURCES... LIBS lib...)
# A GoogleTest executable registered with CTest, run in its own directory
# so tests can create image files freely. Test data lives in
# ${CMAKE_SOURCE_DIR}/tests/data; HPFS_SOURCE_DIR and HPFS_BINARY_DIR are
# passed as definitions so tests can find programs and scripts.
function(hpfs_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    HPFS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HPFS_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(workdir ${CMAKE_BINARY_DIR}/testwork/${name})
  file(MAKE_DIRECTORY ${workdir})
  gtest_discover_tests(${name} WORKING_DIRECTORY ${workdir} DISCOVERY_TIMEOUT 60)
endfunction()

# hpfs_script_test(NAME SCRIPT [ARGS...])
# A shell scenario (tests/scenarios/*.sh) run with the build directory,
# skipped (exit 77) when a tool it needs is missing.
function(hpfs_script_test name script)
  add_test(NAME ${name} COMMAND bash ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "HPFS_BIN=${CMAKE_BINARY_DIR}/bin;HPFS_SRC=${CMAKE_SOURCE_DIR};HPFS_SHARED=${CMAKE_SOURCE_DIR}/../shared"
    SKIP_RETURN_CODE 77 TIMEOUT 1500)
endfunction()
