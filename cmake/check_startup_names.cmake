# Run after the program is linked on Linux (CMakeLists.txt, "Start-up
# devices"): fails the build when a start-up device has stopped working
# without anyone noticing.
#
#   cmake -DNM=nm -DPROGRAM=path [-DORDER_FILE=path -DLAYOUT_SCRIPT=path]
#         [-DNO_DEMANGLER=ON] -P check_startup_names.cmake
#
# - Every name in the order file and every section the layout script names
#   must be in the program: the linker skips a name it does not find, so a
#   renamed function or variable would quietly lose its place. Run
#   bench/startup_order.sh again (or fix the name in the script) when this
#   fails.
# - The program holds no description (typeinfo) of a pointer-to-function
#   type: a std::function made from a function pointer brings one, and with
#   it data the loader relocates at every start (src/cli: an action given as
#   a named function is wrapped in a lambda).
# - With NO_DEMANGLER, the program holds no demangler: the C++ runtime's
#   default terminate handler, which brings it, was kept out by
#   src/platform/terminate_handler.cc.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${NM}" --defined-only "${PROGRAM}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "start-up check: ${NM} ${PROGRAM}: ${errors}")
endif()
string(REGEX REPLACE "(^|\n)[0-9a-fA-F]* *[A-Za-z] " "\\1" names "${symbols}")
string(REPLACE "\n" ";" names "${names}")
list(LENGTH names count)
if(count LESS 100)
  message(FATAL_ERROR "start-up check: ${PROGRAM} has no symbol table (strip the installed copy, not the linked one)")
endif()

set(problems "")

set(wanted "")
if(ORDER_FILE)
  file(STRINGS "${ORDER_FILE}" lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^#" AND NOT line STREQUAL "")
      list(APPEND wanted "${line}")
    endif()
  endforeach()
endif()
if(LAYOUT_SCRIPT)
  file(STRINGS "${LAYOUT_SCRIPT}" lines REGEX "\\*\\(\\.bss\\.[^)]+\\)")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\*\\(\\.bss\\.([^)]+)\\).*" "\\1" name "${line}")
    list(APPEND wanted "${name}")
  endforeach()
endif()
foreach(name IN LISTS wanted)
  list(FIND names "${name}" at)
  if(at EQUAL -1)
    string(APPEND problems "  not in the program: ${name}\n")
  endif()
endforeach()
if(problems)
  string(PREPEND problems "names that ${ORDER_FILE} or ${LAYOUT_SCRIPT} hold and the program lacks "
         "(run bench/startup_order.sh again, or correct the layout script):\n")
endif()

# typeinfo (_ZTI) and its name (_ZTS) of a pointer to a function type,
# noexcept or not.
foreach(name IN LISTS names)
  if(name MATCHES "^_ZT[IS]P(Do)?F")
    string(APPEND problems "  a description of a function pointer type: ${name} "
           "(a std::function made from a function pointer; wrap the function in a lambda)\n")
  endif()
endforeach()

if(NO_DEMANGLER)
  list(FIND names "__cxa_demangle" at)
  if(NOT at EQUAL -1)
    string(APPEND problems "  the C++ runtime's demangler is in the program: its default terminate "
           "handler was linked in place of src/platform/terminate_handler.cc\n")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "start-up check of ${PROGRAM} failed:\n${problems}")
endif()
