# The Debian package, made by CPack (cpack -G DEB in the build folder):
# everything `cmake --install` puts under /usr, with the documentation
# Debian asks for.
set(ZEMPRAL_PACKAGE_MAINTAINER "ZEMPRAL developers <zempral@example.org>" CACHE STRING
  "Maintainer of the Debian package (name <address>)")
string(TIMESTAMP ZEMPRAL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The changelog and copyright file of /usr/share/doc/zempral.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(ZEMPRAL_BUILD_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zempral)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zempral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${ZEMPRAL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite legacy Japanese HTML pages into shorter markup")
set(CPACK_PACKAGE_DESCRIPTION "zempral makes legacy Japanese HTML pages smaller. Pages in Shift_JIS
(CP932) with font sizes, centring, bold table cells and blockquotes are
rewritten into shorter markup that a browser shows the same way, and
written back in the same code page; bytes that do not decode are kept as
they are.

It rewrites files in place from the command line, whole sites with -r,
or one page at a time in its Qt window.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are found by dpkg-shlibdeps; Qt loads its
# platform plugins at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZEMPRAL_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  # The comparison page is shown in a browser; Qt's own texts in Japanese;
  # a font for the window's Japanese texts.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium, qt6-translations-l10n, fonts-noto-cjk")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
