# vx_fuzz_target(name SOURCES ... LIBS ... [SECONDS n] [ARGS ...])
# A libFuzzer target (-fsanitize=fuzzer,address,undefined), registered as a
# ctest test labelled "fuzz" that runs for a bounded time (VX_FUZZ_SECONDS,
# default 20 s) from a fresh corpus folder in the build tree, plus the seeds
# in a "corpus" folder beside the sources when there is one. ARGS go to the
# fuzzer as they are (a tighter allocation limit, say).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VX_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
set(VX_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in ctest")
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)

function(vx_fuzz_target name)
  cmake_parse_arguments(T "" "SECONDS" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT T_SECONDS)
    set(T_SECONDS ${VX_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  add_test(NAME ${name}
           COMMAND $<TARGET_FILE:${name}> -max_total_time=${T_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 ${T_ARGS} ${corpus} ${seeds})
  # Busy throughout: one processor slot of scripts/test's (cmake/VxTesting.cmake).
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600 RESOURCE_GROUPS cpus:1
                       ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()
