# The command line on Windows: the same engine and batch mode over a file
# layer of Windows' own (UTF-16 names, MoveFileExW), and a wide entry point.
# Paths stay UTF-8 everywhere else in the program, as on Linux.
set(ZEMPRAL_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/src/platform/windows)
set(ZEMPRAL_FILE_IO_SOURCES
  src/app/file_io_windows.cpp
  ${ZEMPRAL_WINDOWS_DIR}/posix_utf8.cpp
  ${ZEMPRAL_WINDOWS_DIR}/wide_text.cpp)
set(ZEMPRAL_MAIN_SOURCES src/cli/main.cpp src/cli/main_windows.cpp)

# The JSON library is headers only; those of this machine are used as they
# are, without its other headers on the include path.
if(CMAKE_CROSSCOMPILING)
  find_path(ZEMPRAL_HOST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ZEMPRAL_HOST_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
  endif()
  file(COPY ${ZEMPRAL_HOST_JSON_INCLUDE}/nlohmann DESTINATION ${PROJECT_BINARY_DIR}/json-include)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/json-include)
endif()

# The POSIX calls of batch mode (stat, opendir, ...) reach Windows' wide
# functions with UTF-8 names through posix_utf8.h, which every source of the
# command line's layers sees first; src/platform/windows also holds the
# headers that Windows lacks (sys/ioctl.h for the terminal's width).
function(zempral_windows_layer target)
  target_include_directories(${target} PRIVATE ${ZEMPRAL_WINDOWS_DIR})
  target_compile_options(${target} PRIVATE -include ${ZEMPRAL_WINDOWS_DIR}/posix_utf8.h)
endfunction()

# One program file: the C and C++ libraries and the threads linked in; the
# entry point takes the arguments in UTF-16.
function(zempral_windows_program target)
  zempral_windows_layer(${target})
  target_link_options(${target} PRIVATE -static -municode)
endfunction()
