# Reads src/modules.txt through scripts/check-modules.py, its one reader: sets
# quelt_modules (the module names, lowest first) and, for each module m,
# quelt_module_uses_<m> and quelt_module_folders_<m>. A module list the script
# refuses stops the configure step; the includes are checked at every build
# (src/CMakeLists.txt).
function(quelt_read_modules file)
  get_filename_component(src ${file} DIRECTORY)
  set(script ${PROJECT_SOURCE_DIR}/scripts/check-modules.py)
  set(table ${CMAKE_BINARY_DIR}/quelt_modules.cmake)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${script} --src ${src} --cmake ${table}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE problems
    ERROR_VARIABLE problems)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${file}:\n${problems}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file} ${script})
  include(${table})
  foreach(module ${quelt_modules})
    set(quelt_module_uses_${module} ${quelt_module_uses_${module}} PARENT_SCOPE)
    set(quelt_module_folders_${module} ${quelt_module_folders_${module}} PARENT_SCOPE)
  endforeach()
  set(quelt_modules ${quelt_modules} PARENT_SCOPE)
endfunction()

# The module whose folders hold `folder` (a path relative to src/), in `out`;
# empty when no module lists it.
function(quelt_module_of folder out)
  foreach(module ${quelt_modules})
    if(folder IN_LIST quelt_module_folders_${module})
      set(${out} ${module} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Unity batches of one target of `count` sources, as even as the batch limit
# allows: 35 sources under a limit of 32 make batches of 18 and 17, not 32
# and 3.
function(quelt_even_unity_batches target count)
  if(NOT CMAKE_UNITY_BUILD OR count EQUAL 0)
    return()
  endif()
  set(limit ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  if(NOT limit OR limit EQUAL 0)
    return()
  endif()
  math(EXPR batches "(${count} + ${limit} - 1) / ${limit}")
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
endfunction()
