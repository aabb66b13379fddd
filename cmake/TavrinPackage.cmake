# The installable Debian package: `cpack -G DEB` in a build folder (scripts/package builds one).
# Programs in /usr/bin, resources in /usr/share/tavrin (found relative to the program), a desktop
# entry and icon for the application menu, man pages made from --help, and Debian dependencies
# computed from the binaries by dpkg-shlibdeps.

set(man_dir "${PROJECT_BINARY_DIR}/man")
set(man_pages)
foreach(program tavrin tavrin-simulate)
  if(program STREQUAL "tavrin")
    set(summary "local research platform for hidden-word sessions")
  else()
    set(summary "batch of seeded simulated Tavrin sessions")
  endif()
  add_custom_command(OUTPUT "${man_dir}/${program}.1.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${man_dir}"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${program}>" "-DNAME=${program}" "-DSUMMARY=${summary}"
            "-DVERSION=${PROJECT_VERSION}" "-DOUTPUT=${man_dir}/${program}.1.gz"
            -P "${PROJECT_SOURCE_DIR}/packaging/man_page.cmake"
    DEPENDS ${program} "${PROJECT_SOURCE_DIR}/packaging/man_page.cmake"
    COMMENT "Man page of ${program}")
  list(APPEND man_pages "${man_dir}/${program}.1.gz")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/tavrin.desktop" DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/assets/tavrin.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION share/doc/tavrin)
set(changelog "${PROJECT_BINARY_DIR}/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
  COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${changelog}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog")
add_custom_target(package_changelog ALL DEPENDS "${changelog}")
install(FILES "${changelog}" DESTINATION share/doc/tavrin)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tavrin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Tavrin Research <research@tavrin.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local research platform for hidden-word sessions")
# The synopsis above is the first line; this is the extended text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tavrin infers, probe by probe, which word of a 20,000-word vocabulary a\n"
    "participant holds in mind, from a webcam's facial channels or a simulated\n"
    "participant, and keeps a local research record with exports (JSON, CSV,\n"
    "trial tables, XDF) and reports. Nothing is sent anywhere.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time as plug-ins, so dpkg-shlibdeps cannot see them: the window system integration
# and the camera list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_COMPRESSION_TYPE "gzip")
# Packaging installs what is built; it never starts a build itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)
