cmake_minimum_required(VERSION 3.25)
# Fails when a source includes a header of a layer above its own, when a layer
# below the front ends includes a Qt Widgets header, or when the records or the
# station reach into a front end.
#   cmake -DSOURCE_DIR=<repo> -DWIDGETS_DIR=<QtWidgets include folder> -P CheckLayers.cmake
#
# Each layer lists its folders from the bottom up; a folder may include its own
# headers and those of any folder listed before it. The two front ends sit on
# one rung and do not include each other.
set(layers
    platform
    link
    app
    app/settings
    app/upload|app/wifi|app/records
    app/workflow
    app/station
    app/top
    dialogs|console
    program)
set(widget_free platform link app app/settings app/upload app/wifi app/records app/workflow app/station app/top console)

# app/ itself holds the shared vocabulary (rung "app") and the facade UpdaterApp (rung "app/top").
function(folder_of_file source out)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${source})
  get_filename_component(folder ${rel} DIRECTORY)
  get_filename_component(name ${rel} NAME_WE)
  if(folder STREQUAL "app" AND name STREQUAL "UpdaterApp")
    set(folder app/top)
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

set(rank 0)
set(all_folders "")
foreach(rung IN LISTS layers)
  string(REPLACE "|" ";" folders "${rung}")
  foreach(folder IN LISTS folders)
    set(rank_of_${folder} ${rank})
    list(APPEND all_folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

foreach(folder IN LISTS all_folders)
  if(folder STREQUAL "app/top")
    continue()
  endif()
  file(GLOB headers ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.h.in)
  foreach(h IN LISTS headers)
    folder_of_file(${h} owner)
    get_filename_component(name ${h} NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    set(folder_of_${name} ${owner})
  endforeach()
endforeach()

set(widget_headers "")
if(WIDGETS_DIR)
  file(GLOB widget_headers RELATIVE ${WIDGETS_DIR} ${WIDGETS_DIR}/Q*)
endif()

set(problems "")
foreach(folder IN LISTS all_folders)
  if(folder STREQUAL "app/top")
    continue()
  endif()
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    folder_of_file(${source} own)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" name "${line}")
      if(DEFINED folder_of_${name})
        set(theirs ${folder_of_${name}})
        if(NOT theirs STREQUAL own AND NOT rank_of_${theirs} LESS rank_of_${own})
          string(APPEND problems "  ${source}: includes ${name} of ${theirs}/\n")
        endif()
      endif()
      string(REGEX REPLACE "^QtWidgets/" "" bare "${name}")
      if(own IN_LIST widget_free AND bare IN_LIST widget_headers)
        string(APPEND problems "  ${source}: includes the widget header ${name}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes against the layer order (${layers}):\n${problems}")
endif()
