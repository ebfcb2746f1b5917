# The Debian package: `cmake --workflow --preset package` builds the release preset and runs
# CPack on it (docs/development.md).

# Debian's changelog and copyright, in the package's own doc folder.
set(KZR_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KZR_CHANGELOG}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/changelog > ${KZR_CHANGELOG}.part
  COMMAND ${CMAKE_COMMAND} -E rename ${KZR_CHANGELOG}.part ${KZR_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(kzr-changelog ALL DEPENDS ${KZR_CHANGELOG})
install(FILES ${KZR_CHANGELOG} DESTINATION ${KZR_DOC_DIR})
# The project's licence, then those of what kzr embeds in the pages it writes (web/).
set(KZR_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/copyright)
add_custom_command(OUTPUT ${KZR_COPYRIGHT}
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DEMBEDDED=${KZR_PAGE_LICENCES}
    -DOUTPUT=${KZR_COPYRIGHT} -P ${CMAKE_CURRENT_SOURCE_DIR}/copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${KZR_PAGE_LICENCES} ${CMAKE_CURRENT_SOURCE_DIR}/copyright.cmake
  COMMENT "Writing the package's copyright file")
add_custom_target(kzr-copyright ALL DEPENDS ${KZR_COPYRIGHT})
add_dependencies(kzr-copyright kzr-web-page)
install(FILES ${KZR_COPYRIGHT} DESTINATION ${KZR_DOC_DIR})

# KDE's thumbnails, where its libraries are found: a package of their own.
add_subdirectory(kio)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kzr-viewer)
set(CPACK_DEBIAN_PACKAGE_NAME kzr-viewer)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Each package's description, its summary first: CPack indents each line, a blank line as " .".
# (No CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put before every package's.)
set(CPACK_DEBIAN_VIEWER_DESCRIPTION "viewer for the level geometry in KZR archives
kzr-view shows the geometry of one KZR archive, the level files of a console
game, in a window: every triangle strip of every model, in its vertex colours,
turned, moved and scaled with letter keys.

Its companion kzr runs the viewer's own code without a window: what one
display pass draws in figures, its GL calls, the window's picture as a PNG,
or the geometry as a glTF file. The package also opens archives from a file
manager and draws their thumbnails there.")
set(CPACK_PACKAGE_CONTACT "KZR viewer developers <kzr-viewer@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Mesa's EGL, on which kzr render draws
# offscreen, Mesa's software renderer, which it and the window draw with, and Xlib with its
# resource extension, which kzr view loads (at the versions their shlibs files name).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libegl-mesa0, libgl1-mesa-dri, libx11-6 (>= 2:1.6.0), libxres1 (>= 2:1.2.1)")
# Loaded at run time too, and only for kzr view's notices, which go unsaid without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0")
set(CPACK_STRIP_FILES ON)

# One package per component: the viewer's (every install() that names none), and the KIO
# plugin's, which brings Qt and KDE Frameworks and so is for KDE's users alone. It runs the
# viewer package's kzr, of this very version.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME kzr-viewer)
if(KZR_KIO_PACKAGE)
  set(CPACK_DEBIAN_KIO_PACKAGE_NAME kzr-viewer-kio)
  set(CPACK_DEBIAN_KIO_PACKAGE_DEPENDS "kzr-viewer (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_KIO_PACKAGE_ENHANCES "dolphin, kio-extras")
  set(CPACK_DEBIAN_KIO_DESCRIPTION "thumbnails of KZR archives in KDE's file manager
This plugin of KDE's file framework (KIO) draws the thumbnails of KZR
archives, the level files of a console game, in Dolphin and the other
programs of KDE Frameworks 5, with kzr render from kzr-viewer: the same
pictures as the package's thumbnailer gives other file managers.")
endif()
# Files 0644, folders 0755, the control files Debian's way: what lintian checks.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
