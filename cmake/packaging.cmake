# What cmake --install puts in place beside the program, and the packages made of it:
# cmake --build build --target package (or cpack in the build directory) makes
# numlines_<version>_<arch>.deb and a .tar.gz. Both hold the program, its man page and
# the documents Debian asks of every package; the test programs and the benchmark
# are never installed.
find_program(NUMLINES_GZIP gzip REQUIRED)

# Compressed as Debian's packages ship them: the best compression, and no name or
# time stamp inside, so the same sources give the same bytes.
function(numlines_gzip source target)
  execute_process(COMMAND ${NUMLINES_GZIP} -9 -n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${source} into ${target}")
  endif()
endfunction()

numlines_gzip(${CMAKE_BINARY_DIR}/numlines.1 ${CMAKE_BINARY_DIR}/numlines.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/numlines.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# NEWS is written as a Debian changelog, so the package's changelog is the project's.
numlines_gzip(${CMAKE_SOURCE_DIR}/NEWS ${CMAKE_BINARY_DIR}/changelog.gz)

# The copyright file in Debian's machine-readable form, made from LICENSE so that the
# two never differ: its holders, and its terms as the text of the licence.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission is hereby granted.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not hold a copyright line followed by the MIT licence's terms")
endif()
set(copyright_holders "${CMAKE_MATCH_1}")
# A field's text goes on lines that start with a blank, an empty line as " .".
string(REPLACE "\n\n" "\n.\n" licence_terms "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " licence_terms " ${licence_terms}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: numlines\n"
     "\n"
     "Files: *\n"
     "Copyright: ${copyright_holders}\n"
     "License: Expat\n"
     "Comment: the MIT licence, which Debian calls Expat\n"
     "\n"
     "License: Expat\n"
     "${licence_terms}\n")
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/NEWS ${CMAKE_SOURCE_DIR}/LICENSE)

# The project has no mail address of its own: a packager names theirs.
set(NUMLINES_PACKAGE_MAINTAINER "The numlines authors <numlines-authors@example.org>"
    CACHE STRING "The Maintainer field of the Debian package: a name and a mail address")

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME numlines)
set(CPACK_PACKAGE_VENDOR "the numlines authors")
set(CPACK_PACKAGE_CONTACT "${NUMLINES_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "number the lines of a text file into outfile.txt")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "numlines reads a text file, a pipe or a serial port and writes outfile.txt\n"
    "in the current directory: every line behind its number, at least three\n"
    "digits and zero-padded, and a TAB, each record ended by CR LF. It shows the\n"
    "number of the last line written at row 24 of an 80x25 text screen, at the\n"
    "terminal or on standard error, and ends a failed run with a one-line error\n"
    "report whose code is the exit status.\n"
    "\n"
    "The same input gives the same outfile, screen and status on every machine:\n"
    "the program runs inside its own small stand-in PC with DOS's files, the\n"
    "PC's text screen and its serial ports.")
set(CPACK_STRIP_FILES ON)
# A stripped program keeps the compiler's name and notes; a stripped install (the
# packages', cmake --install --strip) drops those too, as Debian's own packages do.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/numlines\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
# The same modes whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# package_source packs the sources alone, without the repository or a build.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git$" "/\\.git/" "/build[^/]*/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NUMLINES_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is read off the libraries the program is linked with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
