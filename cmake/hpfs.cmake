# Helpers every CMakeLists.txt of the tree uses to add programs, libraries
# and tests, so that output directories, installation, RPATHs and test time
# limits are set in one place.
#
# Where things land in the build tree:
#   build/bin        the installed programs only (users put it on PATH)
#   build/lib        the shared libraries (build/<libdir>, as installed)
#   build/tests/bin  every other executable: test binaries and the helper
#                    programs the scenarios drive (CMAKE_RUNTIME_OUTPUT_DIRECTORY)
# and in an installed prefix (GNUInstallDirs):
#   bin/             the programs; sbin/ for mkfs.hpfs, where mkfs looks
#   lib/ (libdir)    the shared libraries; programs find them through the
#                    RPATH $ORIGIN/<bindir to libdir>, libraries through $ORIGIN
#   share/man/manN/  man pages
#   share/doc/hpfs-tools/  README.md and docs/

include_guard(GLOBAL)

set(HPFS_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
set(HPFS_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests/bin)
# The libraries sit in the build tree where they sit under the prefix
# (build/lib, or build/lib/<multiarch> for the prefix /usr), so the programs
# and libraries carry the one $ORIGIN-relative RPATH in the build tree and
# installed alike. CMake then never rewrites it at install, and never pads a
# build RPATH with empty entries to make room, which the loader would read
# as the current directory: a libc.so.6 beside an image would be loaded.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(HPFS_LIBRARY_DIR ${CMAKE_BINARY_DIR}/lib)
else()
  set(HPFS_LIBRARY_DIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
endif()

# The outside judges the VM scenarios use (tools/hpfs-vm, tools/bootscreen):
# a shared/ beside the source tree, unless HPFS_SHARED in the environment
# of the first configuration, or -DHPFS_SHARED_DIR, names another place.
if(DEFINED ENV{HPFS_SHARED})
  set(hpfs_shared_default $ENV{HPFS_SHARED})
else()
  get_filename_component(hpfs_shared_default ${CMAKE_SOURCE_DIR}/../shared ABSOLUTE)
endif()
set(HPFS_SHARED_DIR ${hpfs_shared_default} CACHE PATH "Directory of the shared test tools (tools/hpfs-vm)")

# hpfs_relative_rpath(OUT FROM_DIR): "$ORIGIN/..." leading from an install
# directory (relative to the prefix, or absolute) to the library directory.
function(hpfs_relative_rpath out from)
  set(from_full ${from})
  set(lib_full ${CMAKE_INSTALL_LIBDIR})
  foreach(v from_full lib_full)
    if(NOT IS_ABSOLUTE ${${v}})
      set(${v} ${CMAKE_INSTALL_PREFIX}/${${v}})
    endif()
  endforeach()
  file(RELATIVE_PATH rel ${from_full} ${lib_full})
  if(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

# hpfs_program(NAME SOURCES... LIBS lib... [SBIN] [MAN page...])
# A program for users: built into build/bin, installed into bin (sbin with
# SBIN, for the mkfs family) with an RPATH that finds the installed
# libraries, and its man pages (a file name ending in .N goes to manN). The
# install test (tests/buildsys) runs every program added here with --help
# from an installed prefix, so each must answer --help with exit status 0.
# Adding a program is this one call in its folder's CMakeLists.txt.
function(hpfs_program name)
  cmake_parse_arguments(P "SBIN" "" "LIBS;MAN" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(P_SBIN)
    set(dest ${CMAKE_INSTALL_SBINDIR})
  else()
    set(dest ${CMAKE_INSTALL_BINDIR})
  endif()
  hpfs_relative_rpath(rpath ${dest})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${HPFS_PROGRAM_DIR}
    INSTALL_RPATH "${rpath}")
  # The installed RPATH also in the build tree, where it leads from
  # build/bin to the same libraries (unless an odd install layout makes
  # it lead elsewhere: then CMake's own build RPATH stays).
  file(RELATIVE_PATH build_rel ${HPFS_PROGRAM_DIR} ${HPFS_LIBRARY_DIR})
  if(rpath STREQUAL "$ORIGIN/${build_rel}")
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${dest})
  set_property(GLOBAL APPEND PROPERTY HPFS_INSTALLED_PROGRAMS ${dest}/${name})
  foreach(page ${P_MAN})
    if(NOT page MATCHES "\\.([1-9])$")
      message(FATAL_ERROR "hpfs_program(${name}): man page ${page} has no section suffix")
    endif()
    get_filename_component(file ${page} NAME)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1})
    set_property(GLOBAL APPEND PROPERTY HPFS_INSTALLED_FILES ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1}/${file})
  endforeach()
endfunction()

# hpfs_library(NAME SOURCES... [LIBS lib...])
# A shared library of the suite: built into build/<libdir>, installed into the
# library directory with the RPATH $ORIGIN so it finds the libraries it
# links beside it. LIBS are linked PUBLIC.
function(hpfs_library name)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  if(NOT L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hpfs_library(${name}): no sources")
  endif()
  add_library(${name} SHARED ${L_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${HPFS_LIBRARY_DIR}
    INSTALL_RPATH "$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY HPFS_INSTALLED_LIBRARIES ${name})
endfunction()

# hpfs_doc(FILE...): documents installed into share/doc/hpfs-tools.
function(hpfs_doc)
  foreach(doc ${ARGN})
    get_filename_component(file ${doc} NAME)
    install(FILES ${doc} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set_property(GLOBAL APPEND PROPERTY HPFS_INSTALLED_FILES ${CMAKE_INSTALL_DOCDIR}/${file})
  endforeach()
endfunction()

# hpfs_write_install_list(FILE): writes the list of what the install puts
# where, one "program|library|file PATH-IN-PREFIX" a line, for the install
# test. Called once, at the end of the top-level CMakeLists.txt, after
# every program and library has been added.
function(hpfs_write_install_list file)
  get_property(programs GLOBAL PROPERTY HPFS_INSTALLED_PROGRAMS)
  get_property(libraries GLOBAL PROPERTY HPFS_INSTALLED_LIBRARIES)
  get_property(files GLOBAL PROPERTY HPFS_INSTALLED_FILES)
  set(content "")
  foreach(p ${programs})
    string(APPEND content "program ${p}\n")
  endforeach()
  foreach(l ${libraries})
    string(APPEND content "library ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${l}>\n")
  endforeach()
  foreach(f ${files})
    string(APPEND content "file ${f}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
endfunction()

# Test kinds and their time limits, in seconds. A hang then fails its test
# at the limit instead of holding CTest for its default of 1500 s. Measured
# on the plain build at -j8: the slowest unit test runs under 1 s, the
# slowest scenario without a VM 7 s, the slowest VM scenario 107 s. The
# limits leave room for ASan (about 3 times slower) on a two-core machine.
#   unit      a GoogleTest case, or a check that needs no programs
#   scenario  a shell scenario driving the programs on image files
#   vm        a scenario that boots a VM (the kernel's driver, qemu's BIOS)
# Each test is labelled with its kind: `ctest -L unit` runs the unit tests.
set(HPFS_TIMEOUT_unit 60)
set(HPFS_TIMEOUT_scenario 300)
set(HPFS_TIMEOUT_vm 900)

# hpfs_test_limits(OUT_TIMEOUT KIND TIMEOUT CALLER): the time limit of a
# test of KIND, or TIMEOUT when given.
function(hpfs_test_limits out kind timeout caller)
  if(NOT DEFINED HPFS_TIMEOUT_${kind})
    message(FATAL_ERROR "${caller}: unknown KIND \"${kind}\" (unit, scenario or vm)")
  endif()
  if(timeout)
    set(${out} ${timeout} PARENT_SCOPE)
  else()
    set(${out} ${HPFS_TIMEOUT_${kind}} PARENT_SCOPE)
  endif()
endfunction()

# hpfs_test_properties(TEST... KIND kind [TIMEOUT seconds])
# Gives tests added with add_test() the time limit and label of their kind.
function(hpfs_test_properties)
  cmake_parse_arguments(T "" "KIND;TIMEOUT" "" ${ARGN})
  if(NOT T_KIND)
    message(FATAL_ERROR "hpfs_test_properties(${T_UNPARSED_ARGUMENTS}): KIND is required")
  endif()
  hpfs_test_limits(limit ${T_KIND} "${T_TIMEOUT}" hpfs_test_properties)
  set_tests_properties(${T_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${limit} LABELS ${T_KIND})
endfunction()

# hpfs_test(NAME SOURCES... LIBS lib... [KIND unit|scenario|vm] [TIMEOUT seconds])
# A GoogleTest executable in build/tests/bin, each of its cases a CTest
# test, run in its own directory build/testwork/NAME so tests can create
# image files freely. Test data lives in ${CMAKE_SOURCE_DIR}/tests/data;
# HPFS_SOURCE_DIR and HPFS_BINARY_DIR are passed as definitions so tests can
# find programs (HPFS_BINARY_DIR/bin) and scripts. KIND defaults to unit;
# TIMEOUT overrides the kind's limit for each case.
function(hpfs_test name)
  cmake_parse_arguments(T "" "KIND;TIMEOUT" "LIBS" ${ARGN})
  if(NOT T_KIND)
    set(T_KIND unit)
  endif()
  hpfs_test_limits(limit ${T_KIND} "${T_TIMEOUT}" "hpfs_test(${name})")
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    HPFS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HPFS_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(workdir ${CMAKE_BINARY_DIR}/testwork/${name})
  file(MAKE_DIRECTORY ${workdir})
  gtest_discover_tests(${name} WORKING_DIRECTORY ${workdir} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${limit} LABELS ${T_KIND})
endfunction()

# hpfs_script_test(NAME SCRIPT [ARGS...] [KIND scenario|vm|unit] [TIMEOUT seconds])
# A shell scenario (tests/scenarios/*.sh) run with bash, skipped (exit 77)
# when an outside tool it needs is missing. Its environment:
#   HPFS_BIN       build/bin, the programs
#   HPFS_TEST_BIN  build/tests/bin, the helper programs of the tests
#                  (checkvolume, format-audit, repairtool, assemble_volume, ...)
#   HPFS_SRC       the source tree
#   HPFS_SHARED    the shared tools (HPFS_SHARED_DIR: tools/hpfs-vm)
# Without KIND, a script that mentions have_vm, hpfs-vm or qemu-system is
# of kind vm (it may boot one), any other of kind scenario.
function(hpfs_script_test name script)
  cmake_parse_arguments(T "" "KIND;TIMEOUT" "" ${ARGN})
  if(NOT T_KIND)
    file(STRINGS ${script} vm_lines REGEX "have_vm|hpfs-vm|qemu-system")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
    if(vm_lines)
      set(T_KIND vm)
    else()
      set(T_KIND scenario)
    endif()
  endif()
  hpfs_test_limits(limit ${T_KIND} "${T_TIMEOUT}" "hpfs_script_test(${name})")
  add_test(NAME ${name} COMMAND bash ${script} ${T_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "HPFS_BIN=${HPFS_PROGRAM_DIR};HPFS_TEST_BIN=${HPFS_TEST_BIN_DIR};HPFS_SRC=${CMAKE_SOURCE_DIR};HPFS_SHARED=${HPFS_SHARED_DIR}"
    SKIP_RETURN_CODE 77 TIMEOUT ${limit} LABELS ${T_KIND})
  if(T_KIND STREQUAL "vm")
    # A guest may run under software emulation, on one host processor of
    # its own; starved by parallel tests on a small machine its clock falls
    # behind and the kernel warns, which the judge counts as a complaint.
    # It takes two of ctest's job slots, so on a two-processor machine it
    # runs alone.
    set_tests_properties(${name} PROPERTIES PROCESSORS 2)
  endif()
endfunction()
