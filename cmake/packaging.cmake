# Installing and packaging: where `cmake --install` and the Debian package
# put the program, its manual page and the example configuration. The
# version is project()'s, which the program reports too (quevis_version.h).

include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME quevis)
set(CPACK_PACKAGE_VENDOR "quevis maintainers")
set(CPACK_PACKAGE_CONTACT "quevis maintainers <maintainers@quevis.invalid>")
# The package's own revision: the Debian version is 1.0.0-1, and its
# changelog is changelog.Debian.gz beside the copyright file.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(QUEVIS_DEBIAN_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# The manual page and the changelog are installed compressed as Debian
# expects them: gzip -9n, no name and no time stamp, so every build of the
# same text gives the same bytes.
configure_file(packaging/changelog.Debian.in
               ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
set(QUEVIS_COMPRESSED)
foreach(pair "doc/quevis.1=quevis.1.gz"
             "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian=changelog.Debian.gz")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 plain)
  list(GET pair 1 compressed)
  cmake_path(ABSOLUTE_PATH plain BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${compressed}
    COMMAND gzip -9n -c ${plain} > ${CMAKE_CURRENT_BINARY_DIR}/${compressed}
    DEPENDS ${plain}
    COMMENT "Compressing ${compressed}")
  list(APPEND QUEVIS_COMPRESSED ${CMAKE_CURRENT_BINARY_DIR}/${compressed})
endforeach()
add_custom_target(quevis_compressed_docs ALL DEPENDS ${QUEVIS_COMPRESSED})

install(TARGETS quevis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quevis.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/QUEVIS.CFG.example packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/quevis.cron DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# What a sysop finds in /usr/share/doc/quevis first: the package's files,
# the first steps and the nightly run.
install(FILES doc/README.package DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME README)
install(FILES packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quevis)
# The service, the timer and the failure mail, installed but not enabled:
# the sysop names the BBS's account and folders first (see quevis.service).
install(FILES packaging/quevis.service packaging/quevis.timer
              packaging/quevis-failure@.service
        DESTINATION lib/systemd/system)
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
                     ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION}
                     ${QUEVIS_DEBIAN_VERSION})
    set_tests_properties(PackageTest.${mode} PROPERTIES
                         RESOURCE_LOCK quevis_install_manifest TIMEOUT 300)
  endforeach()
  add_test(NAME PackageTest.manual
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/package_test.sh
                   manual ${CMAKE_CURRENT_BINARY_DIR}
                   ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION}
                   ${QUEVIS_DEBIAN_VERSION})
  set_tests_properties(PackageTest.manual PROPERTIES TIMEOUT 60)
endif()
