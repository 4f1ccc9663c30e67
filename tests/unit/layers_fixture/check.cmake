# Runs the layer check on a small tree with one fault of each kind and expects
# exactly those faults, so a check that stopped seeing them fails here.
#   cmake -DSOURCE_DIR=<repo> -P check.cmake
set(fixture ${CMAKE_CURRENT_LIST_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${fixture} -DWIDGETS_DIR=${fixture}/widgets
                        -P ${SOURCE_DIR}/cmake/CheckLayers.cmake
                RESULT_VARIABLE status ERROR_VARIABLE report)
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with faults")
endif()
set(expected
    "app/records/Store.h: includes the widget header QWidget"
    "app/station/Line.h: includes Window.h of dialogs/"
    "app/upload/Tool.h: includes Store.h of app/records/"
    "console/Batch.h: includes Window.h of dialogs/")
foreach(line IN LISTS expected)
  string(FIND "${report}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layer check missed: ${line}\n${report}")
  endif()
endforeach()
string(REGEX MATCHALL ": includes " found "${report}")
list(LENGTH found count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "the layer check reported more than the planted faults:\n${report}")
endif()
