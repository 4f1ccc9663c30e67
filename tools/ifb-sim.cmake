# ifb-sim: the simulated interface board (serial frames + OTA receiver).
if(WIN32)
  # It serves its serial side on a Linux pty: a developer tool of the Linux build only.
  message(STATUS "Windows build: ifb-sim left out: it serves on a Linux pty")
  add_custom_target(ifb-sim)
  return()
endif()
file(GLOB sim_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sim/*.cpp ${CMAKE_CURRENT_LIST_DIR}/sim/*.h)
add_executable(ifb-sim ${sim_sources})
target_include_directories(ifb-sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sim)
target_link_libraries(ifb-sim PRIVATE ifb_ota ifb_link_codec Qt6::Core Qt6::Network)
ifb_strict_warnings(ifb-sim)
