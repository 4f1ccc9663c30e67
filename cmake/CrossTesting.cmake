# Tests of a cross build (Windows x64 on Linux, run under wine).

# GoogleTest built from Debian's source package, for the target.
set(IFB_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's source tree (Debian: googletest)")
if(NOT EXISTS "${IFB_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${IFB_GTEST_SOURCE_DIR}: install googletest or set IFB_GTEST_SOURCE_DIR.")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${IFB_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gmock)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# What each test program needs under the emulator: the Qt and compiler runtime
# DLLs on wine's PATH, and Qt's settings, which wine passes on only as WINEQT_*.
get_target_property(ifb_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT ifb_qtcore_dll)
  get_target_property(ifb_qtcore_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(ifb_qt_bin_dir "${ifb_qtcore_dll}" DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE ifb_libgcc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(ifb_gcc_dll_dir "${ifb_libgcc}" DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll OUTPUT_VARIABLE ifb_winpthread
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(ifb_winpthread_dir "${ifb_winpthread}" DIRECTORY)
set(ifb_wine_path "")
foreach(dir "${ifb_qt_bin_dir}" "${ifb_gcc_dll_dir}" "${ifb_winpthread_dir}")
  get_filename_component(dir "${dir}" REALPATH)
  list(APPEND ifb_wine_path "Z:${dir}")
endforeach()
list(JOIN ifb_wine_path "\\;" ifb_wine_path)
# A Japanese Windows, as the technicians have: ANSI code page 932.
set(IFB_EMULATOR_ENVIRONMENT
    "WINEPATH=${ifb_wine_path}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=" "LC_ALL=ja_JP.UTF-8"
    "WINEQT_QPA_PLATFORM=offscreen" "WINEQT_FORCE_STDERR_LOGGING=1")
