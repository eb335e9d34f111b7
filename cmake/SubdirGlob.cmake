# vx_add_child_dirs(): add_subdirectory() for every direct child folder of the
# current source folder that has a CMakeLists.txt, in name order. Lets each
# area of tests, benchmarks and simulators keep its own list.
function(vx_add_child_dirs)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
