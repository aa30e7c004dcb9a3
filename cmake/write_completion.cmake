# Writes the completion script of one shell, asked from the built program
# itself so that it never drifts from the command tree.
#   cmake -DPROGRAM=path -DSHELL_NAME=bash -DOUTPUT=file -P write_completion.cmake
# The update check is off: a build must never ask the distribution endpoint.
set(ENV{NO_UPDATE_CHECK} true)
execute_process(COMMAND "${PROGRAM}" completion "${SHELL_NAME}"
                OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
