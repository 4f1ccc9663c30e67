# The Windows program with what it needs beside it: the Qt libraries it links,
# the plugins Qt loads from the program's folder and the compiler's runtime
# (what windeployqt would copy; a cross kit has no windeployqt).
#
# Two layouts from the same files:
# - installed (`cmake --install`, the NSIS installer): bin/ifb-updater.exe and
#   libexec/ifb-updater/espota.exe, each folder with the DLLs its program
#   needs. The uploader there makes the program count as installed: settings
#   in the user's folder.
# - portable (component "portable", only the ZIP): everything in one folder.
#   No uploader in ../libexec, so the settings stay in Vardelintool\ beside
#   the executable and the upload tool is chosen in the settings.

set(ifb_runtime_dlls "")
get_filename_component(ifb_compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll} OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(hints "${ifb_compiler_dir}")
  if(IS_ABSOLUTE "${found}")
    get_filename_component(found_dir "${found}" DIRECTORY)
    list(PREPEND hints "${found_dir}")
  endif()
  string(MAKE_C_IDENTIFIER "IFB_RUNTIME_${dll}" var)
  find_file(${var} ${dll} HINTS ${hints} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_file(${var} ${dll} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "The compiler's runtime ${dll} was not found (set ${var}).")
  endif()
  get_filename_component(real "${${var}}" REALPATH)
  list(APPEND ifb_runtime_dlls "${real}")
endforeach()

set(ifb_updater_qt Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Sql Qt6::SerialPort)
set(ifb_espota_qt Qt6::Core Qt6::Network)
# Plugin folder, then targets: the window (and offscreen for scripts), the
# native widget style, the records file's SQLite driver. No TLS: nothing
# the program reaches uses it.
set(ifb_plugins
    platforms Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin
    styles Qt6::QWindowsVistaStylePlugin
    sqldrivers Qt6::QSQLiteDriverPlugin)

# Strips the debug sections of the DLLs installed into dir when installing
# stripped (cpack does): the kit's and the compiler's DLLs carry them, the
# runtime's make up most of a package otherwise. Component args follow.
function(ifb_strip_dlls dir)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB_RECURSE dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/*.dll\")
      foreach(dll \${dlls})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${dll}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()" ${ARGN})
endfunction()

# Installs the updater's libraries and plugins into dir (component args follow).
function(ifb_install_updater_libs dir)
  set(files ${ifb_runtime_dlls})
  foreach(target ${ifb_updater_qt})
    list(APPEND files "$<TARGET_FILE:${target}>")
  endforeach()
  install(FILES ${files} DESTINATION "${dir}" ${ARGN})
  set(folder "")
  foreach(item ${ifb_plugins})
    if(TARGET ${item})
      install(FILES "$<TARGET_FILE:${item}>" DESTINATION "${dir}/${folder}" ${ARGN})
    elseif(item MATCHES "::")
      message(FATAL_ERROR "The Qt kit has no ${item}.")
    else()
      set(folder ${item})
    endif()
  endforeach()
endfunction()

# Installed layout (the default component).
ifb_install_updater_libs(${CMAKE_INSTALL_BINDIR})
set(espota_libs ${ifb_runtime_dlls})
foreach(target ${ifb_espota_qt})
  list(APPEND espota_libs "$<TARGET_FILE:${target}>")
endforeach()
install(FILES ${espota_libs} DESTINATION ${IFB_TOOL_INSTALL_DIR})
ifb_strip_dlls(${CMAKE_INSTALL_BINDIR})
ifb_strip_dlls(${IFB_TOOL_INSTALL_DIR})

# Portable layout: only when asked for by name.
install(TARGETS ifb-updater espota RUNTIME DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
ifb_install_updater_libs(. COMPONENT portable EXCLUDE_FROM_ALL)
ifb_strip_dlls(. COMPONENT portable EXCLUDE_FROM_ALL)

# `cpack` in the cross build folder makes both, under package/:
# ifb-updater-<version>-win64.zip (portable) and ifb-updater-<version>-win64.exe (installer).
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_FILE_NAME "ifb-updater-${PROJECT_VERSION}-win64")
get_filename_component(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/../package" ABSOLUTE)
# Every generator packs one layout, whatever its component settings.
set(CPACK_MONOLITHIC_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackWindows.cmake")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/CPackWindows.cmake"
     "list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 ifb_build_dir)
if(CPACK_GENERATOR STREQUAL \"ZIP\")
  set(CPACK_INSTALL_CMAKE_PROJECTS \"\${ifb_build_dir};ifb-updater;portable;/\")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS \"\${ifb_build_dir};ifb-updater;Unspecified;/\")
endif()
")

set(CPACK_PACKAGE_INSTALL_DIRECTORY "IFB Updater")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "IFB Updater")
set(CPACK_NSIS_PACKAGE_NAME "IFB Updater")
set(CPACK_NSIS_DISPLAY_NAME "IFB Updater ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The start menu entry: bin\ifb-updater.exe as "IFB Updater".
set(CPACK_PACKAGE_EXECUTABLES ifb-updater "IFB Updater")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\ifb-updater.exe")
# The installer and uninstaller show the program's icon (the start menu entry
# takes it from bin\ifb-updater.exe).
set(CPACK_NSIS_MUI_ICON "${IFB_ICON_FILE}")
set(CPACK_NSIS_MUI_UNIICON "${IFB_ICON_FILE}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/copyright")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer, as the program: it runs where there is no 32-bit layer (a
# wine without wine32) and sees the 64-bit registry and Program Files.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
