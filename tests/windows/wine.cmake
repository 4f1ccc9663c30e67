# Whole batch updates of the cross-built program under wine, against the
# build machine's ifb-sim over loopback TCP (wine cannot read a pty behind a
# COM port). scripts/build-windows builds that ifb-sim.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(IFB_HOST_SIM "" CACHE FILEPATH "ifb-sim built for the build machine (the updates under wine)")
  if(IFB_HOST_SIM)
    add_test(NAME wine_batch_tcp
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/batch-under-wine.sh ${CMAKE_BINARY_DIR}/bin ${IFB_HOST_SIM}
                     ${CMAKE_BINARY_DIR}/tests/wine-batch)
    set_tests_properties(wine_batch_tcp PROPERTIES LABELS e2e TIMEOUT 300
                                                   ENVIRONMENT "${IFB_EMULATOR_ENVIRONMENT}")
  else()
    message(STATUS "Windows build: wine_batch_tcp left out: IFB_HOST_SIM names no ifb-sim")
  endif()
endif()

# The Windows-only code paths, under wine.
if(WIN32)
  ifb_add_test(test_windows_wlan LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/WlanUnderWineTest.cpp LIBS ifb_app)
  ifb_add_test(test_windows_password_acl LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/PasswordFileAclTest.cpp
               LIBS ifb_app)
endif()
