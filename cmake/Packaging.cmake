# Install rules and the Debian package: `cmake --build <dir> --target package` writes
# lobbyd_<version>_<arch>.deb into <dir>. The rules lay files out for that package (the
# unit runs /usr/bin/lobbyd and the settings live in /etc/lobbyd), so a plain
# `cmake --install` only makes sense with the prefix /usr.

include(GNUInstallDirs)

# Where debhelper puts units on Debian 12; Debian 13 moved them to /usr/lib/systemd/system.
set(LOBBYD_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Directory of systemd system units in the package")
set(LOBBYD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The package's Maintainer, and the contact in its changelog and copyright file: a role
# address, never a person's. Distributors set their own (-DLOBBYD_MAINTAINER=...).
set(LOBBYD_MAINTAINER "lobbyd maintainers <lobbyd-maintainers@example.org>" CACHE STRING
    "Maintainer of the Debian package: a role address, \"Name <address>\"")
set(LOBBYD_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS lobbyd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LOBBYD_PACKAGING_DIR}/lobbyd.service DESTINATION ${LOBBYD_SYSTEMD_UNIT_DIR})
# LF line ends, so the usual line tools (sed, grep) work on it; the server reads LF and
# CR LF alike, and its settings dialog writes CR LF when it saves.
install(FILES ${LOBBYD_PACKAGING_DIR}/lobbyd.ini DESTINATION /etc/lobbyd)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${LOBBYD_PACKAGING_DIR}/prometheus/lobbyd-alerts.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/lobbyd)

# The copyright file and a changelog entry for the project's version. The entry's date
# honours SOURCE_DATE_EPOCH, so a rebuild of the same source can give the same package.
configure_file(${LOBBYD_PACKAGING_DIR}/copyright ${LOBBYD_PACKAGING_OUT}/copyright @ONLY)
install(FILES ${LOBBYD_PACKAGING_OUT}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
string(TIMESTAMP LOBBYD_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${LOBBYD_PACKAGING_DIR}/changelog.in ${LOBBYD_PACKAGING_OUT}/changelog @ONLY)

# The manual page lobbyd(8), rendered from its scdoc source.
find_program(LOBBYD_SCDOC scdoc)
if(NOT LOBBYD_SCDOC)
  message(FATAL_ERROR "scdoc renders the manual page: install it (scripts/install-deps.sh build)")
endif()
add_custom_command(OUTPUT ${LOBBYD_PACKAGING_OUT}/lobbyd.8
                   COMMAND ${LOBBYD_SCDOC} < ${PROJECT_SOURCE_DIR}/doc/lobbyd.8.scd > ${LOBBYD_PACKAGING_OUT}/lobbyd.8
                   DEPENDS ${PROJECT_SOURCE_DIR}/doc/lobbyd.8.scd VERBATIM)
# Debian wants both compressed at the highest level, without gzip's time stamp.
foreach(file lobbyd.8 changelog)
  add_custom_command(OUTPUT ${LOBBYD_PACKAGING_OUT}/${file}.gz
                     COMMAND gzip -9 -n -c ${LOBBYD_PACKAGING_OUT}/${file} > ${LOBBYD_PACKAGING_OUT}/${file}.gz
                     DEPENDS ${LOBBYD_PACKAGING_OUT}/${file} VERBATIM)
endforeach()
add_custom_target(lobbyd_docs ALL DEPENDS ${LOBBYD_PACKAGING_OUT}/lobbyd.8.gz ${LOBBYD_PACKAGING_OUT}/changelog.gz)
install(FILES ${LOBBYD_PACKAGING_OUT}/lobbyd.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${LOBBYD_PACKAGING_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintainer scripts: the hand-written parts in packaging/deb, with debhelper's own
# snippets for the unit put in at their #DEBHELPER# line, as dh_installsystemd
# --no-enable --no-start would write them: an install neither enables nor starts the
# service (it needs its settings first), an upgrade restarts it if it runs, a removal
# stops it, a purge forgets its enablement.
find_path(LOBBYD_DH_AUTOSCRIPTS postinst-systemd-dont-enable PATHS /usr/share/debhelper/autoscripts NO_DEFAULT_PATH)
if(NOT LOBBYD_DH_AUTOSCRIPTS)
  message(FATAL_ERROR "debhelper's snippets are missing: install debhelper (scripts/install-deps.sh build)")
endif()
function(lobbyd_maintainer_script script)
  set(snippets "")
  foreach(name ${ARGN})
    file(READ ${LOBBYD_DH_AUTOSCRIPTS}/${name} snippet)
    string(REPLACE "#UNITFILES#" lobbyd.service snippet "${snippet}")
    string(REPLACE "#UNITFILE#" lobbyd.service snippet "${snippet}")
    # try-restart: an upgrade restarts a running service and starts no stopped one.
    string(REPLACE "#RESTART_ACTION#" try-restart snippet "${snippet}")
    if(snippet MATCHES "#[A-Z_]+#")
      message(FATAL_ERROR "debhelper's ${name} has a placeholder this build does not fill: ${CMAKE_MATCH_0}")
    endif()
    string(APPEND snippets "# Automatically added by dh_installsystemd (debhelper's ${name})\n${snippet}# End automatically added section\n")
  endforeach()
  file(READ ${LOBBYD_PACKAGING_DIR}/deb/${script} text)
  string(REPLACE "#DEBHELPER#" "${snippets}" text "${text}")
  file(WRITE ${LOBBYD_PACKAGING_OUT}/deb/${script} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LOBBYD_PACKAGING_DIR}/deb/${script})
endfunction()
lobbyd_maintainer_script(postinst postinst-systemd-dont-enable postinst-systemd-restartnostart)
lobbyd_maintainer_script(prerm prerm-systemd-restart)
lobbyd_maintainer_script(postrm postrm-systemd-reload-only postrm-systemd)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lobbyd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lobby and relay server for two-player card duels")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LOBBYD_MAINTAINER}")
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
  ${LOBBYD_PACKAGING_OUT}/deb/postinst
  ${LOBBYD_PACKAGING_OUT}/deb/prerm
  ${LOBBYD_PACKAGING_OUT}/deb/postrm)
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
