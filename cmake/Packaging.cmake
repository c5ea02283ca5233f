# Install rules and the Debian package: `cmake --build <dir> --target package` writes
# lobbyd_<version>_<arch>.deb into <dir>. The rules lay files out for that package (the
# unit runs /usr/bin/lobbyd and the settings live in /etc/lobbyd), so a plain
# `cmake --install` only makes sense with the prefix /usr.

include(GNUInstallDirs)

# Where debhelper puts units on Debian 12; Debian 13 moved them to /usr/lib/systemd/system.
set(LOBBYD_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Directory of systemd system units in the package")
set(LOBBYD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS lobbyd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LOBBYD_PACKAGING_DIR}/lobbyd.service DESTINATION ${LOBBYD_SYSTEMD_UNIT_DIR})
# The server writes its settings with CR LF line ends; the example matches what it writes.
configure_file(${LOBBYD_PACKAGING_DIR}/lobbyd.ini ${PROJECT_BINARY_DIR}/packaging/lobbyd.ini @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/packaging/lobbyd.ini DESTINATION /etc/lobbyd)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${LOBBYD_PACKAGING_DIR}/prometheus/lobbyd-alerts.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/lobbyd)

# The manual page lobbyd(8), rendered from its scdoc source and compressed as Debian
# wants it: at the highest level, without gzip's time stamp.
set(LOBBYD_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
find_program(LOBBYD_SCDOC scdoc)
if(NOT LOBBYD_SCDOC)
  message(FATAL_ERROR "scdoc renders the manual page: install it (scripts/install-deps.sh build)")
endif()
add_custom_command(OUTPUT ${LOBBYD_PACKAGING_OUT}/lobbyd.8
                   COMMAND ${LOBBYD_SCDOC} < ${PROJECT_SOURCE_DIR}/doc/lobbyd.8.scd > ${LOBBYD_PACKAGING_OUT}/lobbyd.8
                   DEPENDS ${PROJECT_SOURCE_DIR}/doc/lobbyd.8.scd VERBATIM)
add_custom_command(OUTPUT ${LOBBYD_PACKAGING_OUT}/lobbyd.8.gz
                   COMMAND gzip -9 -n -c ${LOBBYD_PACKAGING_OUT}/lobbyd.8 > ${LOBBYD_PACKAGING_OUT}/lobbyd.8.gz
                   DEPENDS ${LOBBYD_PACKAGING_OUT}/lobbyd.8 VERBATIM)
add_custom_target(lobbyd_docs ALL DEPENDS ${LOBBYD_PACKAGING_OUT}/lobbyd.8.gz)
install(FILES ${LOBBYD_PACKAGING_OUT}/lobbyd.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lobbyd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lobby and relay server for two-player card duels")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lobbyd maintainers <root@localhost>" CACHE STRING "Maintainer field of the package")
# CPack puts the summary first and indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Players log in on TCP 5722, see who is online, chat and arrange duels;
paired players who cannot reach each other duel through the relay on TCP 5724.
The operator's console listens on 127.0.0.1:5723. Runs as the systemd service
lobbyd with its settings in /etc/lobbyd and its files in /var/lib/lobbyd.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library packages come from dpkg-shlibdeps; the maintainer scripts need adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${LOBBYD_PACKAGING_DIR}/deb/conffiles
  ${LOBBYD_PACKAGING_DIR}/deb/postinst
  ${LOBBYD_PACKAGING_DIR}/deb/prerm
  ${LOBBYD_PACKAGING_DIR}/deb/postrm)
# Scripts 0755 and the rest 0644 whatever the checkout's modes are.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(LOBBYD_TESTS)
  # systemd-analyze verify insists that ExecStart names an executable, so the test checks
  # a copy of the unit that runs the program just built.
  add_test(NAME Packaging.UnitVerifies
           COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/verify-unit.sh ${LOBBYD_PACKAGING_DIR}/lobbyd.service
                   $<TARGET_FILE:lobbyd>)
  set_tests_properties(Packaging.UnitVerifies PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  # The alerting rules load, and each has unit tests that raise it.
  add_test(NAME Packaging.AlertRules
           COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check-alert-rules.sh ${LOBBYD_PACKAGING_DIR}/prometheus/lobbyd-alerts.yml
                   ${PROJECT_SOURCE_DIR}/tests/packaging/lobbyd-alerts.test.yml)
  set_tests_properties(Packaging.AlertRules PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  # The manual page renders without a warning.
  add_test(NAME Packaging.ManualPage COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check-man-page.sh ${LOBBYD_PACKAGING_OUT}/lobbyd.8.gz)
  set_tests_properties(Packaging.ManualPage PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
