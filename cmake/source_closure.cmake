# The sources of src/ that a program built outside the module libraries needs
# (scripts/source-closure.py: the sources of the headers its own files
# include, followed in turn), found at configure time into `out`; CMake
# configures again when one of the files read or the script changes.
function(quelt_source_closure name out)
  set(script ${PROJECT_SOURCE_DIR}/scripts/source-closure.py)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.cmake)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${script} --src ${PROJECT_SOURCE_DIR}/src --cmake ${table}
            --name ${name} ${ARGN}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/source-closure.py failed for ${name}")
  endif()
  include(${table})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${${name}_files} ${script})
  set(${out} ${${name}_sources} PARENT_SCOPE)
endfunction()
