# Installing and packaging: `cmake --install` puts the program, its manual
# page (compressed), its bash completion, the copyright file and the
# changelog under CMAKE_INSTALL_PREFIX (/usr/local unless given), and
# `cpack -G DEB` in the build directory makes a Debian package of the same
# files under /usr. Also the test that keeps the documentation's screens
# true.
include(GNUInstallDirs)

# The package's Maintainer field. Packagers give their own name and address;
# the default has the form lintian asks for.
set(BRINDEL_MAINTAINER "The Brindel developers <brindel@example.org>" CACHE STRING
  "Maintainer of the Debian package, as: Name <address>")

# The manual page and the changelog are installed compressed, as Debian
# policy asks.
set(BRINDEL_MAN_GZ ${CMAKE_BINARY_DIR}/brindel.1.gz)
set(BRINDEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
foreach(pair "docs/brindel.1|${BRINDEL_MAN_GZ}" "packaging/changelog|${BRINDEL_CHANGELOG_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 in)
  list(GET pair 1 out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${in} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${in} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake VERBATIM)
endforeach()
add_custom_target(brindel_compressed_docs ALL DEPENDS ${BRINDEL_MAN_GZ} ${BRINDEL_CHANGELOG_GZ})
# Building the program alone (--target brindel) makes them too, so that the
# install that follows finds everything it installs.
add_dependencies(brindel brindel_compressed_docs)

install(TARGETS brindel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BRINDEL_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for the completion of a command on first use.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brindel.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME brindel)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${BRINDEL_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME brindel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brindel developers")
set(CPACK_PACKAGE_CONTACT "${BRINDEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRINDEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare two directory trees and copy what differs")
set(CPACK_PACKAGE_DESCRIPTION
  "Brindel is a full-screen terminal program that compares a source tree with a\n"
  "destination tree, lists every item of the source that is missing from the\n"
  "destination or differs from it by modification time or size, and copies the\n"
  "items the user marks with the system's cp.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the libraries the program links (the ncurses
# wide and form libraries, libtinfo, the C and C++ runtime) by dpkg-shlibdeps,
# with the versions those libraries require; without that tool (dpkg-dev) the
# same packages are named by hand. The cp that the copy runs is in coreutils,
# which every Debian system has.
find_program(BRINDEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(BRINDEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libncursesw6, libtinfo6")
endif()
include(CPack)

# The screens shown in the README and in docs/screens/ are those of the demo
# trees; this test drives the real program on them and compares.
if(BUILD_TESTING AND TARGET screen_harness)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(doc_screen_tests tests/docs/screens_test.cpp)
  target_link_libraries(doc_screen_tests PRIVATE screen_harness GTest::gtest_main)
  target_compile_definitions(doc_screen_tests PRIVATE
    "BRINDEL_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
  add_dependencies(doc_screen_tests brindel)
  gtest_discover_tests(doc_screen_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
endif()
