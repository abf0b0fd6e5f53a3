# A test that cannot run here (a tool or an input is missing) is still added, and
# reports itself skipped with the reason, so that a run shows what it did not check:
#   tessaly_skipped_test(NAME "needs ffmpeg" [LABEL...])
include_guard(GLOBAL)

function(tessaly_skipped_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${name} skipped: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION " skipped: ")
  if(ARGN)
    set_tests_properties(${name} PROPERTIES LABELS "${ARGN}")
  endif()
endfunction()

# Names of the programs in `tools` that are not found, as one text ("" when all are).
function(tessaly_missing_tools out)
  set(missing "")
  foreach(tool IN LISTS ARGN)
    string(TOUPPER "TESSALY_TOOL_${tool}" var)
    string(MAKE_C_IDENTIFIER "${var}" var)
    find_program(${var} ${tool})
    if(NOT ${var})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  list(JOIN missing ", " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
