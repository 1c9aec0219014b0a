# Installers of the client. Only the client is installed: the runner at the
# top of the install folder and its libraries in data/ beside it, where the
# runner looks for app.so. No configuration file is installed, so an update
# unpacked over an installed client keeps the user's data/client_config.json.
#
#   cmake --build <build> --target package        STGZ self-extracting installer and .deb
#   cmake --build <build> --target kestrel_installer   the self-extracting installer alone
#
# The Windows installer is made from kestrel_station.iss with Inno Setup.
install(TARGETS kestrel_station RUNTIME DESTINATION . COMPONENT client)
install(TARGETS app kestrel_core LIBRARY DESTINATION data COMPONENT client)

set(CPACK_PACKAGE_NAME "kestrel-station")
set(CPACK_PACKAGE_VENDOR "Kestrel Station")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "红隼资源站 desktop client")
set(CPACK_PACKAGE_VERSION "${KESTREL_CLIENT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "kestrel-station-${KESTREL_CLIENT_VERSION}-Linux")
set(CPACK_GENERATOR "STGZ;DEB")
set(CPACK_COMPONENTS_ALL client)
set(CPACK_STRIP_FILES ON)            # debug info stays in the build, not in the download
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)   # kestrel-station-<v>-Linux.sh.sha256 for the release row
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_LIST_DIR}/license.txt")
# The self-extracting header used instead of CMake's (quoting of the paths it is given).
set(CPACK_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/cmake")

# The .deb installs under /opt; the self-extracting installer into the folder
# given with --prefix (the hand-off passes the running client's folder).
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/generator_options.cmake")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrel Station <station@kestrel.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libqt6dbus6, libqcoro6core0, libqcoro6network0, libsodium23, libsimdjson14, p7zip-full | 7zip")

# No installer of a client that would install unsigned updates, unless asked
# for by name: checked by CPack itself, so the package target, scripts/package.sh
# and a cpack command line all refuse.
set(CPACK_KESTREL_RELEASE_PUBLIC_KEYS "${KESTREL_RELEASE_PUBLIC_KEYS}")
set(CPACK_KESTREL_ALLOW_UNSIGNED_UPDATES "${KESTREL_ALLOW_UNSIGNED_UPDATES}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/cmake/require_release_key.cmake")

include(CPack)

# The installer alone, without the .deb (what the update tests run).
add_custom_target(kestrel_installer
  COMMAND ${CMAKE_CPACK_COMMAND} -G STGZ --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
          -B ${CMAKE_BINARY_DIR}/packages
  DEPENDS kestrel_station app kestrel_core
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Linux self-extracting installer in packages/"
  VERBATIM)
