# Streams that tests/oracle/check_project.py checks `tessaly-cli project` on.
#
# Entry: NAME=FILE[|FILE...][@KEY=VALUE...]
#   FILEs are relative to the source tree and read as one continuous stream,
#   in order; each @KEY=VALUE is passed to the program as --set KEY=VALUE
#   (MPEG2_Transport_PID=auto: the checks take the PIDs ffprobe's programmes
#   suggest).
#
#   include(${PROJECT_SOURCE_DIR}/tests/oracle/fixtures.cmake)
#   tessaly_add_oracle_tests(tessaly-cli)             # committed fixtures
#   tessaly_add_oracle_tests(tessaly-cli WITH_TS)     # plus the transport streams
#
# Tests are named oracle.NAME and labelled "oracle"; one whose input is missing
# reports itself skipped.
include(${CMAKE_CURRENT_LIST_DIR}/../skipped_test.cmake)

set(TESSALY_ORACLE_FIXTURES
  "es_progressive_420=tests/fixtures/es_progressive_420.m2v"
  "es_interlaced_420=tests/fixtures/es_interlaced_420.m2v"
  "es_open_gop_start=tests/fixtures/es_open_gop_start.m2v"
  "es_interlaced_bff=tests/fixtures/es_interlaced_bff.m2v"
  "es_pulldown=tests/fixtures/es_pulldown.m2v"
  "es_field_pictures=tests/fixtures/es_field_pictures.m2v"
  "es_pal_422=tests/fixtures/es_pal_422.m2v"
  "es_hd1080=tests/fixtures/es_hd1080.m2v"
  "es_no_sequence=tests/fixtures/es_no_sequence.bin"
  "ps_mpeg2=tests/fixtures/ps_mpeg2.mpg"
  "ps_mpeg1=tests/fixtures/ps_mpeg1.mpg"
  "vts_multi=tests/fixtures/vts_multi_1.vob|tests/fixtures/vts_multi_2.vob|tests/fixtures/vts_multi_3.vob"
  "dvd_sample=samples/VTS_01_1.VOB|samples/VTS_01_2.VOB"
)

# Transport streams.  The broadcast captures live outside the repository, in
# the shared folder beside it; a missing one is left out.
set(TESSALY_ORACLE_TS_FIXTURES
  "ts_mpeg2=tests/fixtures/ts_mpeg2.ts@MPEG2_Transport_PID=100,101"
  "broadcast_sd576i=../shared/fixtures/broadcast/sd576i-mpeg2-mp2.ts@MPEG2_Transport_PID=auto"
  "broadcast_hd1080i=../shared/fixtures/broadcast/hd1080i-mpeg2-422.ts@MPEG2_Transport_PID=auto"
)

# Splits an entry into its NAME, the absolute paths of its FILEs (empty when one
# is missing) and the --set arguments of its @KEY=VALUEs.
function(tessaly_parse_fixture_entry entry root out_name out_files out_sets)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR rest_at "${eq} + 1")
  string(SUBSTRING "${entry}" ${rest_at} -1 rest)
  string(REPLACE "@" ";" parts "${rest}")
  list(POP_FRONT parts files_field)
  string(REPLACE "|" ";" rel_files "${files_field}")
  set(files "")
  foreach(rel IN LISTS rel_files)
    get_filename_component(abs "${root}/${rel}" ABSOLUTE)
    if(NOT EXISTS "${abs}")
      set(files "")
      break()
    endif()
    list(APPEND files "${abs}")
  endforeach()
  set(sets "")
  foreach(kv IN LISTS parts)
    list(APPEND sets --set "${kv}")
  endforeach()
  set(${out_name} "${name}" PARENT_SCOPE)
  set(${out_files} "${files}" PARENT_SCOPE)
  set(${out_sets} "${sets}" PARENT_SCOPE)
endfunction()

function(tessaly_add_oracle_tests cli_target)
  cmake_parse_arguments(ARG "WITH_TS" "" "" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    set(python "${Python3_EXECUTABLE}")
  else()
    set(python python3)
  endif()
  set(entries ${TESSALY_ORACLE_FIXTURES})
  if(ARG_WITH_TS)
    list(APPEND entries ${TESSALY_ORACLE_TS_FIXTURES})
  endif()
  foreach(entry IN LISTS entries)
    tessaly_parse_fixture_entry("${entry}" "${PROJECT_SOURCE_DIR}" name files sets)
    if(NOT files)
      tessaly_skipped_test(oracle.${name} "input missing (${entry})" oracle)
      continue()
    endif()
    add_test(NAME oracle.${name}
             COMMAND ${python} ${PROJECT_SOURCE_DIR}/tests/oracle/check_project.py
                     --cli $<TARGET_FILE:${cli_target}> ${sets} -- ${files})
    set_tests_properties(oracle.${name} PROPERTIES LABELS oracle SKIP_RETURN_CODE 77)
  endforeach()
endfunction()

# Decoder checks over the same streams: tessaly_add_decode_tests().
include(${CMAKE_CURRENT_LIST_DIR}/decode_fixtures.cmake)
