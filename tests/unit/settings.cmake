ifb_add_test(test_settings LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp LIBS ifb_app)
ifb_add_test(test_app_paths LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppPathsTest.cpp LIBS ifb_app)
