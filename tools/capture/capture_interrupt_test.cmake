# A whole-show video interrupted by SIGINT a few seconds in: quil-capture stops at the next
# frame, closes the video so that what was encoded plays, and exits with code 130. The whole
# show at 60 frames a second is 8,034 frames: even a fast many-core machine is still encoding
# when the signal comes.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TIMEOUT} --preserve-status -s INT 6
                        ${CAPTURE} --video ${OUT}/show.mp4 --data ${DATA}
                ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 130)
  message(FATAL_ERROR "quil-capture interrupted exited with ${result}, not 130:\n${err}")
endif()
if(NOT err MATCHES "stopped by SIGINT after [0-9]+ frames")
  message(FATAL_ERROR "no word of the interruption:\n${err}")
endif()
execute_process(COMMAND ${FFPROBE} -v error -count_frames -select_streams v:0
                        -show_entries stream=nb_read_frames -of csv=p=0 ${OUT}/show.mp4
                OUTPUT_VARIABLE frames ERROR_VARIABLE probeErr RESULT_VARIABLE result)
string(STRIP "${frames}" frames)
if(NOT result EQUAL 0 OR NOT frames GREATER 0)
  message(FATAL_ERROR "the interrupted video does not play: ${result} ${frames}\n${probeErr}")
endif()
file(REMOVE_RECURSE ${OUT})
