# Installing both programs with their desktop entry, icons, man pages and
# bash completion, and the Debian package built from that (cpack -G DEB, or
# scripts/package).
include(GNUInstallDirs)

set(VFP_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS velpatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(VFP_BUILD_GUI)
  install(TARGETS velfilepatcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${VFP_PACKAGING_DIR}/velfilepatcher.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The PNGs are rendered from the SVG and committed beside it, so building
  # needs no SVG renderer (rsvg-convert -w N -h N velfilepatcher.svg).
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${VFP_PACKAGING_DIR}/icons/velfilepatcher-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME velfilepatcher.png)
  endforeach()
  install(FILES ${VFP_PACKAGING_DIR}/icons/velfilepatcher.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# Man pages go in compressed, as Debian's policy wants them.
find_program(VFP_GZIP gzip REQUIRED)
set(vfp_manpages velpatch)
if(VFP_BUILD_GUI)
  list(APPEND vfp_manpages velfilepatcher)
endif()
set(vfp_manfiles)
foreach(page ${vfp_manpages})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${VFP_GZIP} -9 -n -c ${VFP_PACKAGING_DIR}/man/${page}.1 > ${out}
    DEPENDS ${VFP_PACKAGING_DIR}/man/${page}.1
    VERBATIM)
  list(APPEND vfp_manfiles ${out})
endforeach()
add_custom_target(manpages ALL DEPENDS ${vfp_manfiles})
install(FILES ${vfp_manfiles} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${VFP_PACKAGING_DIR}/completion/velpatch
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/FORMAT.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(VFP_BUILD_TESTS)
  # The man page and the completion must know every option velpatch does.
  add_test(NAME packaging.options_documented
           COMMAND ${CMAKE_COMMAND} -DVELPATCH=$<TARGET_FILE:velpatch>
                   -DMANPAGE=${VFP_PACKAGING_DIR}/man/velpatch.1
                   -DCOMPLETION=${VFP_PACKAGING_DIR}/completion/velpatch
                   -P ${VFP_PACKAGING_DIR}/check_options.cmake)
  find_program(VFP_DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(VFP_BUILD_GUI AND VFP_DESKTOP_FILE_VALIDATE)
    add_test(NAME packaging.desktop_entry_valid
             COMMAND ${VFP_DESKTOP_FILE_VALIDATE} ${VFP_PACKAGING_DIR}/velfilepatcher.desktop)
  endif()
endif()

# The Debian package: both programs in one, its library dependencies found
# by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velfilepatcher)
set(CPACK_PACKAGE_VENDOR "Veltor")
set(CPACK_PACKAGE_CONTACT "Veltor's File Patcher maintainers <maintainers@velfilepatcher.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "patch files without losing them: find and replace, create and apply verified patches")
# The summary is the package's synopsis line; CPack indents these lines
# under it and marks the empty one as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Veltor's File Patcher replaces byte strings in any file, creates a binary
patch between two files and tests it at once, and applies a patch with full
verification of the patch, the file and the result by size and MD5 digest.
Every change is written beside the original, verified, and only then takes
its place; the original is kept under a numbered backup name.

The package holds the window (velfilepatcher) and the command-line tool
(velpatch) for scripts and installers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb")
include(CPack)
