# Test registration helpers. Labels:
#   unit    no display: the libraries, the simulator and the ports; those that
#           send UDP (also labelled netns) run inside scripts/netns
#   netns   the unit tests that run inside a private pair of network namespaces
#   gui     the windows in process, on a virtual X server (scripts/with-display)
#   e2e     the real executable with the simulators, inside network namespaces
#   fuzz    each fuzz target for a bounded time
#   packaging  the install rules, desktop entries, udev rule and .deb, in
#           throwaway folders and a throwaway dpkg root (tests/packaging)
#
# A skipped test reaches ctest as skipped, never as passed: gtest_discover_tests
# matches gtest's "[  SKIPPED ]"; a program or script run whole as one ctest
# test (scripts/run-gtest, python3 -m vxe2e) exits 77 when everything in it
# was skipped, fails when it holds no test, and names partial skips in its
# output for scripts/test.
#
# Processors: scripts/test gives ctest one "cpus" slot per job (a
# resource file) and lets it run twice as many tests as jobs. Every
# test claims a slot (RESOURCE_GROUPS cpus:1) except the black-box ones
# (e2e), which spend their time waiting on the simulators and a virtual
# display, so they run beside as many busy tests as before. A plain ctest run
# has no resource file and ignores the claims.
include(GoogleTest)
find_package(GTest REQUIRED)

set(VX_SCRIPTS ${PROJECT_SOURCE_DIR}/scripts)
set(VX_SKIP_EXIT 77)

# Every program whose cases gtest_discover_tests registers, listed in
# vx-gtest-programs.txt in the build tree: scripts/test fails when one of
# them registered no test (discovery would otherwise drop it silently).
define_property(GLOBAL PROPERTY VX_DISCOVERED_PROGRAMS
  BRIEF_DOCS "gtest programs whose cases are discovered" FULL_DOCS "see cmake/VxTesting.cmake")
function(_vx_write_program_list)
  get_property(programs GLOBAL PROPERTY VX_DISCOVERED_PROGRAMS)
  set(content "")
  foreach(p IN LISTS programs)
    string(APPEND content "$<TARGET_FILE:${p}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vx-gtest-programs.txt CONTENT "${content}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vx_write_program_list)

set(VX_CPU_SLOT cpus:1)

# _vx_claim_cpus(): at the end of the folder that registers tests through
# these helpers, a slot for each of its tests that is not labelled e2e and
# names no resources of its own, also those added there with add_test.
function(_vx_claim_cpus)
  get_property(scheduled DIRECTORY PROPERTY VX_CPU_CLAIM_SCHEDULED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY VX_CPU_CLAIM_SCHEDULED ON)
    cmake_language(DEFER CALL _vx_claim_cpus_now)
  endif()
endfunction()
function(_vx_claim_cpus_now)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT "e2e" IN_LIST labels AND NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS ${VX_CPU_SLOT})
    endif()
  endforeach()
endfunction()

# _vx_test_pch(name KIND LIBS...): the tests' precompiled headers
# (cmake/Pch.cmake) hold the toolkit's, so only a program that is built
# against the toolkit, through one of our libraries, gets them.
set(_vx_toolkit_libs vxtestsupport vxgui appcore plkutil plkbase norvcode norvdevice devsim servicesim)
function(_vx_test_pch name kind)
  foreach(lib IN LISTS ARGN)
    if(lib IN_LIST _vx_toolkit_libs)
      vx_precompile(${name} ${kind})
      return()
    endif()
  endforeach()
endfunction()

# vx_unit_test(name SOURCES a.cpp ... LIBS lib ...)
# One executable; every test case becomes a ctest test labelled "unit".
function(vx_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  _vx_test_pch(${name} test ${T_LIBS})
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_GROUPS ${VX_CPU_SLOT}
                       DISCOVERY_TIMEOUT 60)
  _vx_claim_cpus()
  set_property(GLOBAL APPEND PROPERTY VX_DISCOVERED_PROGRAMS ${name})
endfunction()

# vx_netns_test(name SOURCES ... LIBS ...)
# A gtest executable run inside a fresh pair of network namespaces
# (scripts/netns), for tests that send UDP. Labelled "unit" as they need no
# display, plus "netns".
function(vx_netns_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  _vx_test_pch(${name} test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${VX_SCRIPTS}/run-gtest ${VX_SCRIPTS}/netns run -- $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "unit;netns" TIMEOUT 300 SKIP_RETURN_CODE ${VX_SKIP_EXIT})
  _vx_claim_cpus()
endfunction()

# vx_gui_test(name SOURCES ... LIBS ...)
# A gtest executable run on a fresh virtual display with a tray host.
function(vx_gui_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The service library's code is linked in, where the program opens it on
  # first use: the tests reach into the conversations (the cookie, say).
  target_link_libraries(${name} PRIVATE ${T_LIBS} vxservicecode norvcode plkutil GTest::gtest GTest::gmock
                        Threads::Threads)
  _vx_test_pch(${name} guitest ${T_LIBS})
  target_compile_definitions(${name} PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name}
           COMMAND ${VX_SCRIPTS}/run-gtest ${VX_SCRIPTS}/netns run -- ${VX_SCRIPTS}/with-display $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 600 SKIP_RETURN_CODE ${VX_SKIP_EXIT})
  _vx_claim_cpus()
endfunction()

# vx_e2e_test(name SCRIPT file.py [WAYLAND] [ENV VAR=value ...])
# A black-box test of the real executable: Debian's python3 (it has pyatspi)
# inside network namespaces, on a virtual display, through the runner in
# tests/support/vxe2e.py. A failed test leaves its screenshot in the build
# tree's test-failures folder. WAYLAND: on a headless Wayland compositor
# (scripts/with-wayland) with no X server, labelled wayland too. ENV adds to
# the environment of the whole run, the display's script included
# (VX_TRAY_HOST=xfce4-panel for another tray host).
function(vx_e2e_test name)
  cmake_parse_arguments(T "WAYLAND" "SCRIPT" "ENV" ${ARGN})
  set(display with-display)
  set(labels e2e)
  if(T_WAYLAND)
    set(display with-wayland)
    set(labels e2e wayland)
  endif()
  _vx_claim_cpus()
  add_test(NAME ${name}
           COMMAND ${VX_SCRIPTS}/netns run -- ${VX_SCRIPTS}/${display} /usr/bin/python3 -m vxe2e ${T_SCRIPT})
  set(env "VX_UTILITY=$<TARGET_FILE:vx417wifi-utility>;VX_CTL=$<TARGET_FILE:vx417ctl>;VX_DEVSIM=$<TARGET_FILE:vx417-devsim>;VX_HIDSHIM_LIB=$<TARGET_FILE:vxhidshim>;VX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support;PYTHONWARNINGS=ignore;VX_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-failures")
  list(APPEND env ${T_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900 SKIP_RETURN_CODE ${VX_SKIP_EXIT}
    ENVIRONMENT "${env}")
endfunction()

# A black-box test of the command line: in the namespaces of scripts/netns,
# with no display (it needs none; a test that runs the window beside it is a
# vx_e2e_test).
function(vx_ctl_test name)
  cmake_parse_arguments(T "" "SCRIPT" "ENV" ${ARGN})
  _vx_claim_cpus()
  add_test(NAME ${name} COMMAND ${VX_SCRIPTS}/netns run -- /usr/bin/python3 -m vxe2e ${T_SCRIPT})
  set(env "VX_UTILITY=$<TARGET_FILE:vx417wifi-utility>;VX_CTL=$<TARGET_FILE:vx417ctl>;VX_DEVSIM=$<TARGET_FILE:vx417-devsim>;VX_HIDSHIM_LIB=$<TARGET_FILE:vxhidshim>;VX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support;PYTHONWARNINGS=ignore;VX_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-failures")
  list(APPEND env ${T_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "e2e;ctl" TIMEOUT 900 SKIP_RETURN_CODE ${VX_SKIP_EXIT}
    ENVIRONMENT "${env}")
endfunction()
