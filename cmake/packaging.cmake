# Installing both programs with their desktop files, man pages and bash
# completion, and the two Debian packages built from that (cpack -G DEB, or
# scripts/package): velpatch, the command-line tool, which needs no Qt, and
# velfilepatcher, the window, which depends on it.
include(GNUInstallDirs)

set(VFP_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# The AppStream component's id, and so the metainfo file's name.
set(VFP_APPSTREAM_ID org.velfilepatcher.velfilepatcher)

install(TARGETS velpatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velpatch)
if(VFP_BUILD_GUI)
  install(TARGETS velfilepatcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT velfilepatcher)
  install(FILES ${VFP_PACKAGING_DIR}/velfilepatcher.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT velfilepatcher)
  install(FILES ${VFP_PACKAGING_DIR}/${VFP_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT velfilepatcher)
  install(FILES ${VFP_PACKAGING_DIR}/velfilepatcher-mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME velfilepatcher.xml
          COMPONENT velfilepatcher)
  # The PNGs are rendered from the SVG and committed beside it, so building
  # needs no SVG renderer (rsvg-convert -w N -h N velfilepatcher.svg).
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${VFP_PACKAGING_DIR}/icons/velfilepatcher-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME velfilepatcher.png COMPONENT velfilepatcher)
  endforeach()
  install(FILES ${VFP_PACKAGING_DIR}/icons/velfilepatcher.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT velfilepatcher)
endif()

# Man pages and changelogs go in compressed, as Debian's policy wants them;
# -n keeps the time out of the archive, so a rebuild gives the same bytes.
find_program(VFP_GZIP gzip REQUIRED)
set(vfp_packages velpatch)
if(VFP_BUILD_GUI)
  list(APPEND vfp_packages velfilepatcher)
endif()
set(vfp_gzipped)
foreach(package ${vfp_packages})
  set(man ${CMAKE_CURRENT_BINARY_DIR}/man/${package}.1.gz)
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION})
  configure_file(${VFP_PACKAGING_DIR}/changelog.in
                 ${CMAKE_CURRENT_BINARY_DIR}/doc/${package}/changelog @ONLY)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/${package}/changelog.gz)
  add_custom_command(OUTPUT ${man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${VFP_GZIP} -9 -n -c ${VFP_PACKAGING_DIR}/man/${package}.1 > ${man}
    DEPENDS ${VFP_PACKAGING_DIR}/man/${package}.1
    VERBATIM)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${VFP_GZIP} -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/doc/${package}/changelog > ${changelog}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/${package}/changelog
    VERBATIM)
  list(APPEND vfp_gzipped ${man} ${changelog})
  install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${package})
  # Each package's own documentation folder: the licence in Debian's
  # machine-readable form, and the changelog.
  install(FILES ${VFP_PACKAGING_DIR}/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()
add_custom_target(manpages ALL DEPENDS ${vfp_gzipped})

install(FILES ${VFP_PACKAGING_DIR}/completion/velpatch
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT velpatch)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/FORMAT.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velpatch COMPONENT velpatch)

if(VFP_BUILD_TESTS)
  # The man page and the completion must know every option velpatch does.
  add_test(NAME packaging.options_documented
           COMMAND ${CMAKE_COMMAND} -DVELPATCH=$<TARGET_FILE:velpatch>
                   -DMANPAGE=${VFP_PACKAGING_DIR}/man/velpatch.1
                   -DCOMPLETION=${VFP_PACKAGING_DIR}/completion/velpatch
                   -P ${VFP_PACKAGING_DIR}/check_options.cmake)
  # And offer what those options take (the formats after --format).
  find_program(VFP_BASH bash)
  if(VFP_BASH)
    add_test(NAME packaging.completion_offers_values
             COMMAND ${VFP_BASH} ${VFP_PACKAGING_DIR}/check_completion.sh
                     ${VFP_PACKAGING_DIR}/completion/velpatch)
  endif()
  # The desktop files, checked by the tools a distribution checks them with,
  # where those are installed.
  find_program(VFP_DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(VFP_APPSTREAMCLI appstreamcli)
  find_program(VFP_UPDATE_MIME update-mime-database)
  find_program(VFP_GIO gio)
  if(VFP_BUILD_GUI AND VFP_DESKTOP_FILE_VALIDATE)
    add_test(NAME packaging.desktop_entry_valid
             COMMAND ${VFP_DESKTOP_FILE_VALIDATE} ${VFP_PACKAGING_DIR}/velfilepatcher.desktop)
  endif()
  if(VFP_BUILD_GUI AND VFP_APPSTREAMCLI)
    add_test(NAME packaging.metainfo_valid
             COMMAND ${VFP_APPSTREAMCLI} validate --no-net
                     ${VFP_PACKAGING_DIR}/${VFP_APPSTREAM_ID}.metainfo.xml)
  endif()
  if(VFP_BUILD_GUI AND VFP_UPDATE_MIME AND VFP_GIO)
    add_test(NAME packaging.mime_type_by_signature
             COMMAND ${CMAKE_COMMAND} -DVELPATCH=$<TARGET_FILE:velpatch>
                     -DMIME_XML=${VFP_PACKAGING_DIR}/velfilepatcher-mime.xml
                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/mime-check
                     -DUPDATE_MIME=${VFP_UPDATE_MIME} -DGIO=${VFP_GIO}
                     -P ${VFP_PACKAGING_DIR}/check_mime.cmake)
  endif()
endif()

# The Debian packages, one per component; their library dependencies are
# found by dpkg-shlibdeps. scripts/package builds them with the flags
# dpkg-buildflags gives.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${vfp_packages})
set(CPACK_PACKAGE_NAME velfilepatcher)
set(CPACK_PACKAGE_VENDOR "The Veltor's File Patcher developers")
set(CPACK_PACKAGE_CONTACT
    "The Veltor's File Patcher developers <maintainers@velfilepatcher.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description: its synopsis line (under 80 characters), then
# the text CPack indents under it, an empty line marking a paragraph break.
set(vfp_about
"Every change is written beside the original, verified, and only then takes
its place; the original is kept under a numbered backup name.")
# It starts a line of its own below: CPack keeps the lines as written, and
# lintian faults one over 80 characters.
set(CPACK_DEBIAN_VELPATCH_PACKAGE_NAME velpatch)
set(CPACK_DEBIAN_VELPATCH_DESCRIPTION
"create, check and apply verified binary patches from the command line
velpatch replaces byte strings in any file, creates a binary patch between
two files and tests it at once, and applies a patch with full verification
of the patch, the file and the result by size and MD5 digest.
${vfp_about}

For scripts and installers: distinct exit statuses for done, nothing to do
and not applicable, a JSON report, and patches through pipes. It needs no
graphical libraries.")
set(CPACK_DEBIAN_VELFILEPATCHER_PACKAGE_NAME velfilepatcher)
set(CPACK_DEBIAN_VELFILEPATCHER_PACKAGE_DEPENDS "velpatch (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_VELFILEPATCHER_PACKAGE_SUGGESTS "xvfb")
set(CPACK_DEBIAN_VELFILEPATCHER_DESCRIPTION
"find and replace bytes, create and apply verified patches in a window
Veltor's File Patcher replaces byte strings in any file, creates a binary
patch between two files and tests it at once, and applies a patch with full
verification by size and MD5 digest.
${vfp_about}

Patch files open from the file manager. The command-line tool is in the
package velpatch.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
