ifb_add_test(test_records_store LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordStoreTest.cpp
             LIBS ifb_app ifb_firmware TIMEOUT 120)
ifb_add_test(test_records_csv LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordCsvTest.cpp
             LIBS ifb_app ifb_firmware TIMEOUT 120)
ifb_add_test(test_records_keeper LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordKeeperTest.cpp
             LIBS ifb_app ifb_firmware TIMEOUT 120)
ifb_add_test(test_session_log LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionLogTest.cpp
             LIBS ifb_app ifb_firmware TIMEOUT 120)
ifb_add_test(test_central_sync LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/CentralSyncTest.cpp
             LIBS ifb_app TIMEOUT 240)
