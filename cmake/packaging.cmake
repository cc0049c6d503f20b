# Installing and packaging: where `cmake --install` and the Debian package
# put the program, its manual page and the example configuration, and the
# version the program reports.

include(GNUInstallDirs)

install(TARGETS quevis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/quevis.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/QUEVIS.CFG.example DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME quevis)
set(CPACK_PACKAGE_VENDOR "quevis maintainers")
set(CPACK_PACKAGE_CONTACT "quevis maintainers <maintainers@quevis.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "keeps a bulletin-board system's user file honest")
# The summary is the control file's first Description line; CPack indents
# the lines of the long description below it.
set(CPACK_PACKAGE_DESCRIPTION
"quevis backs up a bulletin-board system's user file and moves each user
between a watched security level and the level below it by a download
threshold and a download/upload ratio rule. It shows a full-screen 80x25
status display on a terminal, plain lines otherwise, and writes a plain
and an ANSI colour bulletin of the users one level below a watched level.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies (libc6, libstdc++6, libgcc-s1) come from
# dpkg-shlibdeps, with the versions the binary was linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

if(QUEVIS_TESTS)
  # Both install the build tree, which rewrites its install_manifest.txt, so
  # they take turns.
  foreach(mode deb install)
    add_test(NAME PackageTest.${mode}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/package_test.sh
                     ${mode} ${CMAKE_CURRENT_BINARY_DIR}
                     ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION})
    set_tests_properties(PackageTest.${mode} PROPERTIES
                         RESOURCE_LOCK quevis_install_manifest
                         TIMEOUT ${QUEVIS_TEST_TIMEOUT})
  endforeach()
  add_test(NAME PackageTest.manual
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/package_test.sh
                   manual ${CMAKE_CURRENT_BINARY_DIR}
                   ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(PackageTest.manual PROPERTIES
                       TIMEOUT ${QUEVIS_TEST_TIMEOUT})
endif()
