# mkfwimage: writes/checks ESP32 app images; the build runs it to make the embedded firmware.
if(CMAKE_CROSSCOMPILING)
  # The build runs it, so it has to be a program of the build machine: a native
  # build of this target (scripts/build-windows makes one).
  set(IFB_HOST_MKFWIMAGE "" CACHE FILEPATH "mkfwimage built for the build machine")
  if(NOT IFB_HOST_MKFWIMAGE AND NOT IFB_FIRMWARE_IMAGE)
    message(FATAL_ERROR "Cross build: set IFB_HOST_MKFWIMAGE to a native mkfwimage, or IFB_FIRMWARE_IMAGE to an image.")
  endif()
  add_executable(mkfwimage IMPORTED GLOBAL)
  set_target_properties(mkfwimage PROPERTIES IMPORTED_LOCATION "${IFB_HOST_MKFWIMAGE}")
  return()
endif()
add_executable(mkfwimage ${CMAKE_CURRENT_LIST_DIR}/fwimage/main.cpp)
target_link_libraries(mkfwimage PRIVATE ifb_ota Qt6::Core)
ifb_strict_warnings(mkfwimage)
