# One case of the damaged-data table: quil-capture runs a short headless stretch on a data
# directory where one file is deleted, cut or overwritten. The run must end normally, write
# its frames, and show a message that names the file and says what is wrong with it.
#
#   cmake -DCAPTURE=exe -DDATA=dir -DOUT=dir -DFILE=name -DFAULT=delete|truncate|overwrite
#         [-DAT=offset of the 16 overwritten bytes: a number (negative counts from the end) or middle]
#         -DEXPECT=regex -P damaged_data_test.cmake
#
# EXPECT is matched against the message lines ("quil: CAPTION: TEXT") that name FILE. The copy
# of the data directory links every file but the damaged one.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
set(data ${OUT}/data)
file(MAKE_DIRECTORY ${data})
file(GLOB names RELATIVE ${DATA} ${DATA}/*)
if(NOT FILE IN_LIST names)
  message(FATAL_ERROR "${FILE} is not in ${DATA}")
endif()
foreach(name IN LISTS names)
  if(NOT name STREQUAL FILE)
    file(CREATE_LINK ${DATA}/${name} ${data}/${name} SYMBOLIC)
  endif()
endforeach()

file(SIZE ${DATA}/${FILE} size)
set(damaged ${data}/${FILE})
if(FAULT STREQUAL "truncate")
  math(EXPR half "${size} / 2")
  execute_process(COMMAND head -c ${half} ${DATA}/${FILE} OUTPUT_FILE ${damaged} RESULT_VARIABLE result)
elseif(FAULT STREQUAL "overwrite")
  if(AT STREQUAL "middle")
    math(EXPR AT "${size} / 2")
  elseif(AT LESS 0)
    math(EXPR AT "${size} + ${AT}")
  endif()
  file(COPY_FILE ${DATA}/${FILE} ${damaged})
  file(WRITE ${OUT}/pattern "################")
  execute_process(COMMAND dd if=${OUT}/pattern of=${damaged} bs=1 seek=${AT} conv=notrunc status=none
                  RESULT_VARIABLE result)
elseif(FAULT STREQUAL "delete")
  set(result 0)
else()
  message(FATAL_ERROR "unknown fault '${FAULT}'")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot damage ${FILE}: ${result}")
endif()

# Five frames at 2 per second; two written.
execute_process(COMMAND ${CAPTURE} --fps 2 --time 1 --time 2 --data ${data} --out ${OUT}/frames
                RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "quil-capture ended with '${result}' after ${FAULT} of ${FILE}:\n${errors}")
endif()
foreach(frame frame-1.000.png frame-2.000.png)
  if(NOT EXISTS ${OUT}/frames/${frame})
    message(FATAL_ERROR "no ${frame} written after ${FAULT} of ${FILE}:\n${errors}")
  endif()
endforeach()
string(REPLACE ";" "," errors "${errors}")
string(REPLACE "\n" ";" lines "${errors}")
set(found "")
foreach(line IN LISTS lines)
  string(FIND "${line}" "${FILE}" at)
  if(NOT at EQUAL -1 AND line MATCHES "${EXPECT}")
    set(found "${line}")
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "no message naming ${FILE} matches '${EXPECT}' after ${FAULT}; the messages:\n${errors}")
endif()
file(REMOVE_RECURSE ${OUT})
