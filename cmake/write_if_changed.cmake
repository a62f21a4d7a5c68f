# Writes CONTENT to PATH only when the file does not already hold it, so
# that a generated source left as it was compiles nothing again.
function(quelt_write_if_changed path content)
  set(existing "")
  if(EXISTS "${path}")
    file(READ "${path}" existing)
  endif()
  if(NOT existing STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()
