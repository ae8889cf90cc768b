# Runs quil-shaderc with bad and good command lines; checks the exit status and the first line
# of what it prints. Each case: "ARGS|STATUS|FIRST LINE" with ARGS separated by spaces.
cmake_policy(SET CMP0007 NEW)
set(cases
  "|2|usage: quil-shaderc COMMAND FILE [options]"
  "--help|0|usage: quil-shaderc COMMAND FILE [options]"
  "compile ${SOURCE} -h|0|usage: quil-shaderc COMMAND FILE [options]"
  "compile|2|usage: quil-shaderc COMMAND FILE [options]"
  "compile ${SOURCE} --entry|2|--entry needs a value"
  "compile ${SOURCE} -o|2|-o needs a value"
  "compile ${SOURCE} --bogus|2|unknown option '--bogus'"
  "compile ${SOURCE} -x|2|unknown option '-x'"
  "compile ${SOURCE} extra --bogus|2|unexpected argument 'extra'"
  "frob ${SOURCE}|2|unknown command 'frob'"
  "compile ${SOURCE}.missing|2|${SOURCE}.missing: cannot open the file"
  "compile ${SOURCE} --entry nowhere|1|${SOURCE}(1,1): error: entry point 'nowhere' not found"
  "--tokens --entry main compile ${SOURCE} --row-major|0|vs_1_1")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 args)
  list(GET parts 1 status)
  list(GET parts 2 first)
  separate_arguments(args UNIX_COMMAND "${args}")
  execute_process(COMMAND ${SHADERC} ${args} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(REGEX REPLACE "\n.*" "" line "${err}${out}")
  if(NOT result EQUAL status OR NOT line STREQUAL first)
    message(FATAL_ERROR "quil-shaderc ${args}: status ${result}, first line '${line}'; expected ${status}, '${first}'")
  endif()
endforeach()
