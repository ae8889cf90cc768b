# Runs quil-shaderc on a shader and compares its printed outputs with the expected text.
execute_process(
  COMMAND ${SHADERC} run ${SOURCE} --input v0=1,2,3 --input v1=0,0,2 --input v2=0.25,0.5
          --set complete=2,0,0,0,0,2,0,0,0,0,2,0,1,1,1,1
  OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "quil-shaderc failed (${result}): ${output}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "unexpected output:\n${output}\nexpected:\n${expected}")
endif()
