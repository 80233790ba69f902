# The manual pages of the norvane command, written at build time by help2man
# (cmake/man_pages.cmake) from the commands' --help, so that their options
# never disagree with the program, and from the prose in cli/man; installed
# to share/man/man1. Without help2man the build goes on without them.
option(NORVANE_MAN_PAGES "Write the manual pages with help2man" ON)
find_program(HELP2MAN_EXECUTABLE help2man)
if(NORVANE_MAN_PAGES AND HELP2MAN_EXECUTABLE)
  file(GLOB NORVANE_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/man/*)
  set(NORVANE_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${NORVANE_MAN_DIR}/commands.txt
    COMMAND ${CMAKE_COMMAND} -DNORVANE=$<TARGET_FILE:norvane> -DHELP2MAN=${HELP2MAN_EXECUTABLE}
            -DPAGES=${CMAKE_SOURCE_DIR}/cli/man -DOUT=${NORVANE_MAN_DIR} -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_SOURCE_DIR}/cmake/man_pages.cmake
    DEPENDS norvane ${CMAKE_SOURCE_DIR}/cmake/man_pages.cmake ${NORVANE_MAN_SOURCES}
    COMMENT "Writing the manual pages from the commands' --help")
  add_custom_target(man_pages ALL DEPENDS ${NORVANE_MAN_DIR}/commands.txt)
  install(DIRECTORY ${NORVANE_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 FILES_MATCHING PATTERN "*.1")
elseif(NORVANE_MAN_PAGES)
  message(STATUS "help2man not found: the manual pages are not written")
endif()
