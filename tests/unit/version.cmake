# The version record in the Windows executable, read back as Explorer reads it.
if(WIN32)
  ifb_add_test(test_version_record LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/VersionRecordTest.cpp
               LIBS ifb_platform version shell32)
  target_compile_definitions(test_version_record PRIVATE IFB_UPDATER_EXE="$<TARGET_FILE:ifb-updater>")
  add_dependencies(test_version_record ifb-updater)
endif()
