# Test registration helpers. Labels:
#   unit  no display, no network
#   gui   a real X server (scripts/with-display)
#   e2e   the real executable with the simulators, inside network namespaces
#   fuzz  each fuzz target for a bounded time
include(GoogleTest)
find_package(GTest REQUIRED)

set(VX_SCRIPTS ${PROJECT_SOURCE_DIR}/scripts)

# vx_unit_test(name SOURCES a.cpp ... LIBS lib ...)
# One executable; every test case becomes a ctest test labelled "unit".
function(vx_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endfunction()

# vx_netns_test(name SOURCES ... LIBS ...)
# A gtest executable run inside a fresh pair of network namespaces
# (scripts/netns), for tests that send UDP. Labelled "unit" as they need no
# display, plus "netns".
function(vx_netns_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${VX_SCRIPTS}/netns run -- $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "unit;netns" TIMEOUT 300)
endfunction()

# vx_gui_test(name SOURCES ... LIBS ...)
# A gtest executable run on a fresh virtual display with a tray host.
function(vx_gui_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${VX_SCRIPTS}/netns run -- ${VX_SCRIPTS}/with-display $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 600)
endfunction()

# vx_e2e_test(name SCRIPT file.py)
# A black-box test of the real executable: Debian's python3 (it has pyatspi)
# inside network namespaces, on a virtual display.
function(vx_e2e_test name)
  cmake_parse_arguments(T "" "SCRIPT" "" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${VX_SCRIPTS}/netns run -- ${VX_SCRIPTS}/with-display /usr/bin/python3 ${T_SCRIPT})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 900
    ENVIRONMENT "VX_UTILITY=$<TARGET_FILE:vx417wifi-utility>;VX_DEVSIM=$<TARGET_FILE:vx417-devsim>;VX_HIDSHIM_LIB=$<TARGET_FILE:vxhidshim>;VX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support;PYTHONWARNINGS=ignore")
endfunction()
