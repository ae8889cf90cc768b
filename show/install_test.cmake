# cmake --install into a temporary prefix; the installed capture tool, started from another
# directory, finds the installed data and writes a frame.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/work)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}/prefix
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install: ${result}\n${err}")
endif()
foreach(file bin/quil bin/quil-sw bin/quil-capture share/quil/music.mp3 share/applications/quil.desktop
             share/icons/hicolor/scalable/apps/quil.svg)
  if(NOT EXISTS ${OUT}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS ${OUT}/prefix/share/applications/quil.desktop exec REGEX "^Exec=quil$")
if(NOT exec)
  message(FATAL_ERROR "the desktop entry does not start quil")
endif()
execute_process(COMMAND ${OUT}/prefix/bin/quil-capture --time 1 --out frames
                WORKING_DIRECTORY ${OUT}/work ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${OUT}/work/frames/frame-1.000.png)
  message(FATAL_ERROR "the installed quil-capture: ${result}\n${err}")
endif()
if(err MATCHES "quil: ")
  message(FATAL_ERROR "the installed quil-capture reported a missing file:\n${err}")
endif()
file(REMOVE_RECURSE ${OUT})
