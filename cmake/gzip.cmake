# cmake -DIN=file -DOUT=file.gz -P gzip.cmake: compresses IN at the highest
# level, without a name or a time stamp in the header, so that the result
# depends on the content alone.
execute_process(COMMAND gzip -9 -n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip ${IN}: ${rc}")
endif()
