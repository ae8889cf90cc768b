# Runs quil-content with bad and good command lines; checks the exit status, the first line of
# what it prints (its start), and for good ones the file written. Each case: "ARGS|STATUS|FIRST LINE|FILE"
# with ARGS separated by spaces; OUT is a fresh folder for each case.
cmake_policy(SET CMP0007 NEW)
# The usage line begins so (its brackets would split a CMake list).
set(usage "usage: quil-content OUTDIR")
set(cases
  "|2|${usage}|"
  "--help|0|${usage}|"
  "OUT -h|2|${usage}|"
  "--bogus OUT|2|${usage}|"
  "OUT OUT2|2|${usage}|"
  "OUT --only|2|${usage}|"
  "--preview|2|${usage}|"
  "-|2|${usage}|"
  "OUT --only planetview_b1.bmp|0||planetview_b1.bmp"
  "--only=planetview_b2.bmp OUT|0||planetview_b2.bmp")
set(out ${WORK_DIR}/quil-content-usage)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 args)
  list(GET parts 1 status)
  list(GET parts 2 first)
  list(GET parts 3 file)
  file(REMOVE_RECURSE ${out})
  string(REPLACE "OUT2" "${out}-2" args "${args}")
  string(REPLACE "OUT" "${out}" args "${args}")
  separate_arguments(args UNIX_COMMAND "${args}")
  execute_process(COMMAND ${CONTENT} ${args} OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE result)
  string(REGEX REPLACE "\n.*" "" line "${stderr}${stdout}")
  string(FIND "${line}" "${first}" at)
  if(NOT result EQUAL status OR NOT at EQUAL 0 OR (first STREQUAL "" AND NOT line STREQUAL ""))
    message(FATAL_ERROR "quil-content ${args}: status ${result}, first line '${line}'; expected ${status}, '${first}'")
  endif()
  if(NOT file STREQUAL "" AND NOT EXISTS ${out}/${file})
    message(FATAL_ERROR "quil-content ${args}: ${out}/${file} was not written")
  endif()
endforeach()
file(REMOVE_RECURSE ${out})
