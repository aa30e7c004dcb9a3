# Compresses files as Debian wants them: gzip -9, with no name and no time
# stamp in the header, so that the same input always gives the same bytes.
#   cmake -DGZIP=gzip -DFILES="a;b" -P gzip_files.cmake    (writes a.gz, b.gz)
#   cmake -DGZIP=gzip -DDIR=dir -DPATTERN=*.1 -P gzip_files.cmake
if(DIR)
  file(GLOB FILES "${DIR}/${PATTERN}")
endif()
foreach(f IN LISTS FILES)
  execute_process(COMMAND "${GZIP}" -9 -n -c "${f}" OUTPUT_FILE "${f}.gz.tmp" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${f}.gz.tmp")
    message(FATAL_ERROR "gzip ${f} failed: ${status}")
  endif()
  file(RENAME "${f}.gz.tmp" "${f}.gz")
endforeach()
