# The man pages: one Markdown source a language under man/, made into the man
# macro language by pandoc and compressed as Debian installs them.
find_program(ZEMPRAL_PANDOC pandoc)
if(ZEMPRAL_PANDOC)
  set(ZEMPRAL_PANDOC_FOUND ON)
else()
  set(ZEMPRAL_PANDOC_FOUND OFF)
endif()
option(ZEMPRAL_BUILD_MAN "Build and install the man pages (needs pandoc)" ${ZEMPRAL_PANDOC_FOUND})
if(NOT ZEMPRAL_BUILD_MAN)
  return()
endif()
if(NOT ZEMPRAL_PANDOC)
  message(FATAL_ERROR "ZEMPRAL_BUILD_MAN needs pandoc (Debian package pandoc)")
endif()

set(ZEMPRAL_MAN_PAGES)
# LANG: the folder under man/ ("en" is the page without a language).
# READER: pandoc's input format for that language.
function(zempral_man_page lang reader)
  set(source ${PROJECT_SOURCE_DIR}/man/${lang}/zempral.1.md)
  set(page ${PROJECT_BINARY_DIR}/man/${lang}/zempral.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/${lang}
    COMMAND ${ZEMPRAL_PANDOC} --standalone --columns=50 --from=${reader} --to=man
            --lua-filter=${PROJECT_SOURCE_DIR}/man/narrow-tables.lua
            --metadata=footer:zempral\ ${PROJECT_VERSION} --output=${page} ${source}
    COMMAND gzip -9 -n -f -k ${page}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/man/narrow-tables.lua
    COMMENT "Making the man page ${lang}/zempral.1")
  set(ZEMPRAL_MAN_PAGES ${ZEMPRAL_MAN_PAGES} ${page}.gz PARENT_SCOPE)
  if(lang STREQUAL "en")
    set(folder ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    set(folder ${CMAKE_INSTALL_MANDIR}/${lang}/man1)
  endif()
  install(FILES ${page}.gz DESTINATION ${folder})
endfunction()

zempral_man_page(en markdown)
# Japanese has no spaces between words: a line break in the source is none.
zempral_man_page(ja markdown+east_asian_line_breaks)
add_custom_target(man_pages ALL DEPENDS ${ZEMPRAL_MAN_PAGES})
