# The demo's command line and data directory, run as a user would run the programs.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/elsewhere ${OUT}/lonely)

# --help and a bad option.
execute_process(COMMAND ${QUIL} --help OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out MATCHES "usage: quil \\[options\\]" OR NOT out MATCHES "Page Up / Page Down")
  message(FATAL_ERROR "quil --help: ${result}\n${out}${err}")
endif()
execute_process(COMMAND ${QUIL} --start soon OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 2 OR NOT err MATCHES "^quil: --start needs a time in seconds from 0 to 133.9, not 'soon'\n\nusage: quil")
  message(FATAL_ERROR "quil --start soon: ${result}\n${err}")
endif()

# From a directory with no data below it, the capture tool finds the data beside itself.
execute_process(COMMAND ${CAPTURE} --time 0.5 --out frames
                WORKING_DIRECTORY ${OUT}/elsewhere ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS ${OUT}/elsewhere/frames/frame-0.500.png)
  message(FATAL_ERROR "quil-capture from another directory: ${result}\n${err}")
endif()
if(err MATCHES "quil: ")
  message(FATAL_ERROR "quil-capture from another directory reported a missing file:\n${err}")
endif()

# A copy of the demo far from any data: one message naming the places looked in, code 1.
file(COPY ${QUIL} DESTINATION ${OUT}/lonely)
get_filename_component(name ${QUIL} NAME)
execute_process(COMMAND ${OUT}/lonely/${name} WORKING_DIRECTORY ${OUT}/lonely
                ERROR_VARIABLE err RESULT_VARIABLE result)
string(REGEX MATCHALL "quil: Quil: " messages "${err}")
list(LENGTH messages count)
if(EXISTS /usr/local/share/quil OR EXISTS /usr/share/quil)
  message(STATUS "an installed data directory exists: the no-data case is not checked")
elseif(NOT result EQUAL 1 OR NOT count EQUAL 1 OR NOT err MATCHES "no data directory found; looked in\n  ${OUT}/lonely/data\n")
  message(FATAL_ERROR "quil without data: exit ${result}, ${count} messages:\n${err}")
endif()
