# Encodes two seconds of the show with music and checks the file's streams and length.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TONE} ${OUT}/sweep.mp3 3 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not make the test music")
endif()
execute_process(COMMAND ${CAPTURE} --until 2 --fps 30 --music ${OUT}/sweep.mp3 --video ${OUT}/show.mp4
                        --data ${DATA}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "quil-capture exited with ${result}")
endif()
execute_process(COMMAND ${FFPROBE} -v error -show_entries stream=codec_type,codec_name,width,height,nb_frames
                        -of compact=p=0 ${OUT}/show.mp4
                OUTPUT_VARIABLE streams RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ffprobe cannot read the video")
endif()
# 61 frames: 0 to 2 s at 30 fps, the frame at 2 s included.
if(NOT streams MATCHES "codec_name=h264\\|codec_type=video\\|width=800\\|height=600\\|nb_frames=61")
  message(FATAL_ERROR "no 800x600 H.264 stream of 61 frames in:\n${streams}")
endif()
if(NOT streams MATCHES "codec_name=aac\\|codec_type=audio")
  message(FATAL_ERROR "no AAC stream in:\n${streams}")
endif()
