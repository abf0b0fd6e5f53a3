# The layers as the build enforces them: a library may link only what lies below
# it. Configuring fails when one of these arrows points the wrong way:
#   tessaly_core        -> (Threads)                          no engine, no codec library, no Qt
#   tessaly_engine      -> tessaly_core, libdvdread           no codec layer, no libav*, no Qt
#   tessaly_lav         -> tessaly_engine, libav*             no Qt
#   tessaly-serve, tessaly_serve_core -> tessaly_engine       no codec layer, no libav*, no Qt
#   tessaly_shell_core                                         no Qt
#   tessaly_shell       -> tessaly_shell_core, tessaly_lav, Qt
#   tessaly-cli         -> tessaly_lav, tessaly_serve_core     no Qt
# (tests/run/layers_test.sh checks the built files too: what libtessaly-serve.so
# needs, and that the engine's archive calls nothing of the codec layer's.)

# Every target `target` reaches through its link libraries, itself included.
function(tessaly_linked_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(TARGET ${t})
      get_target_property(aliased ${t} ALIASED_TARGET)
      if(aliased)
        list(APPEND todo ${aliased})
      endif()
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libs ${t} ${property})
        if(libs)
          foreach(lib ${libs})
            # $<LINK_ONLY:x> and the like: the target inside.
            string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" lib "${lib}")
            list(APPEND todo ${lib})
          endforeach()
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails when `target` reaches a library whose name matches one of the patterns.
function(tessaly_forbid_links target)
  if(NOT TARGET ${target})
    return()
  endif()
  tessaly_linked_closure(${target} closure)
  foreach(lib ${closure})
    foreach(pattern ${ARGN})
      if(lib MATCHES "${pattern}")
        message(FATAL_ERROR "${target} links ${lib}: the layers do not allow it (cmake/link_graph.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()

set(TESSALY_QT_LIBRARIES "^Qt6::" "^Qt::")
set(TESSALY_CODEC_LIBRARIES "TESSALY_LAV" "avcodec" "avformat" "avutil")
tessaly_forbid_links(tessaly_core "^tessaly_engine$" "^tessaly_serve" "^tessaly_shell" ${TESSALY_QT_LIBRARIES}
                     ${TESSALY_CODEC_LIBRARIES} "DVDREAD" "dvdread")
tessaly_forbid_links(tessaly_core "^tessaly_lav$")
tessaly_forbid_links(tessaly_engine "^tessaly_lav$" "^tessaly_serve" "^tessaly_shell" ${TESSALY_QT_LIBRARIES}
                     ${TESSALY_CODEC_LIBRARIES})
tessaly_forbid_links(tessaly_lav "^tessaly_serve" "^tessaly_shell" ${TESSALY_QT_LIBRARIES})
foreach(serving tessaly-serve tessaly_serve_core)
  tessaly_forbid_links(${serving} "^tessaly_lav$" "^tessaly_shell" ${TESSALY_QT_LIBRARIES} ${TESSALY_CODEC_LIBRARIES})
endforeach()
tessaly_forbid_links(tessaly_shell_core ${TESSALY_QT_LIBRARIES})
tessaly_forbid_links(tessaly-cli ${TESSALY_QT_LIBRARIES})
