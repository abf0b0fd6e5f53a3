# Decoder checks over every fixture stream (included by fixtures.cmake).
#
#   tessaly_add_decode_tests(tessaly-cli)
#
# adds per stream, labelled "oracle":
#   decode.NAME          check_decode.py: `frames --raw` against ffmpeg, 50 dB per plane
#   decode.corrupt.NAME  corrupt_decode.py: `decode` over bit-flipped and truncated
#                        copies (written under the build tree); also labelled "corrupt"
#   decode.threads.NAME  thread_decode.py: `frames --raw`, `frames` and `decode` of the
#                        stream and those copies, equal at 1, 2, 3, 4, 8 and 16 slice
#                        threads; also labelled "threads"
#
# The argument is a CMake target or the path of a program that speaks the same
# command line (tests/oracle/stub_cli.py stands in for the decoder).  Entries use
# the NAME=FILE[|FILE...][@KEY=VALUE...] form of fixtures.cmake.

get_filename_component(TESSALY_ORACLE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

# Streams made for the decoder (tools/make-fixtures, "decoder fixtures").
set(TESSALY_DECODE_FIXTURES
  "es_dc_precision_9=tests/fixtures/es_dc_precision_9.m2v"
  "es_dc_precision_10=tests/fixtures/es_dc_precision_10.m2v"
  "es_dc_precision_11=tests/fixtures/es_dc_precision_11.m2v"
  "es_intra_vlc=tests/fixtures/es_intra_vlc.m2v"
  "es_nonlinear_quant=tests/fixtures/es_nonlinear_quant.m2v"
  "es_seq_matrices=tests/fixtures/es_seq_matrices.m2v"
  "es_quant_matrix_ext=tests/fixtures/es_quant_matrix_ext.m2v"
  "es_alternate_scan=tests/fixtures/es_alternate_scan.m2v"
  "es_dual_prime=tests/fixtures/es_dual_prime.m2v"
)

function(tessaly_add_decode_tests cli)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    set(python "${Python3_EXECUTABLE}")
  else()
    set(python python3)
  endif()
  if(TARGET ${cli})
    set(program "$<TARGET_FILE:${cli}>")
  else()
    set(program "${cli}")
  endif()
  set(oracle "${TESSALY_ORACLE_ROOT}/tests/oracle")
  set(entries ${TESSALY_ORACLE_FIXTURES} ${TESSALY_DECODE_FIXTURES} ${TESSALY_ORACLE_TS_FIXTURES})
  foreach(entry IN LISTS entries)
    tessaly_parse_fixture_entry("${entry}" "${TESSALY_ORACLE_ROOT}" name files sets)
    if(NOT files)
      tessaly_skipped_test(decode.${name} "input missing (${entry})" oracle)
      tessaly_skipped_test(decode.corrupt.${name} "input missing (${entry})" oracle corrupt)
      continue()
    endif()
    add_test(NAME decode.${name}
             COMMAND ${python} ${oracle}/check_decode.py --cli ${program} ${sets} -- ${files})
    set_tests_properties(decode.${name} PROPERTIES LABELS oracle TIMEOUT 900 SKIP_RETURN_CODE 77)
    add_test(NAME decode.corrupt.${name}
             COMMAND ${python} ${oracle}/corrupt_decode.py --cli ${program}
                     --workdir ${CMAKE_CURRENT_BINARY_DIR}/decode-corrupt/${name} ${sets} -- ${files})
    set_tests_properties(decode.corrupt.${name} PROPERTIES LABELS "oracle;corrupt" TIMEOUT 900)
    add_test(NAME decode.threads.${name}
             COMMAND ${python} ${oracle}/thread_decode.py --cli ${program}
                     --workdir ${CMAKE_CURRENT_BINARY_DIR}/decode-threads/${name} ${sets} -- ${files})
    set_tests_properties(decode.threads.${name} PROPERTIES LABELS "oracle;threads" TIMEOUT 900)
  endforeach()
endfunction()
