# Writes the manual pages norvane(1) and norvane-COMMAND(1), one for each
# command that `norvane --help` lists, with help2man: the synopsis and the
# options from the commands' own --help, so that a page says exactly what
# the command takes, and the prose (exit status, environment, files,
# diagnostics, bugs, examples, advice) from the hand-written include files
# in PAGES: common.h2m for every page, NAME.h2m for one.
# Run as: cmake -DNORVANE=exe -DHELP2MAN=exe -DPAGES=dir -DOUT=dir -DVERSION=x -P man_pages.cmake
cmake_minimum_required(VERSION 3.20)

foreach(variable NORVANE HELP2MAN PAGES OUT VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_pages.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${NORVANE} --help OUTPUT_VARIABLE main_help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NORVANE} --help failed")
endif()

# The commands and their one-line summaries: the lines of the Subcommands
# section, "  NAME   SUMMARY". `help` only repeats the other pages.
string(REGEX MATCH "Subcommands:\n[^\n]*(\n  [^\n]+)*" section "${main_help}")
string(REPLACE "\n" ";" lines "${section}")
set(commands "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([a-z][a-z0-9-]*) +(.*)$" AND NOT CMAKE_MATCH_1 STREQUAL "help")
    list(APPEND commands ${CMAKE_MATCH_1})
    set(summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in `${NORVANE} --help`")
endif()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/wrappers)

# help2man names a page after the program it runs, so each command gets a
# wrapper of its own name. The wrapper passes the --help through
# clean_help.awk, which turns CLI11's type names into plain value names.
function(write_wrapper name command)
  file(WRITE ${OUT}/wrappers/${name}
       "#!/bin/sh\n\"${NORVANE}\" ${command} \"$@\" 2>&1 | awk -f \"${PAGES}/clean_help.awk\"\n")
  file(CHMOD ${OUT}/wrappers/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endfunction()

# The page's own include file comes first, so its sections lead those of
# common.h2m; a page without a SEE ALSO of its own gets `see_also`.
function(write_page name summary see_also)
  set(includes --include=${PAGES}/common.h2m)
  set(own "")
  if(EXISTS ${PAGES}/${name}.h2m)
    set(includes --include=${PAGES}/${name}.h2m ${includes})
    file(READ ${PAGES}/${name}.h2m own)
  endif()
  if(NOT own MATCHES "\n\\[SEE ALSO\\]")
    file(WRITE ${OUT}/see-also-${name}.h2m "[SEE ALSO]\n${see_also}\n")
    list(APPEND includes --include=${OUT}/see-also-${name}.h2m)
  endif()
  execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
                          --name=${summary} --section=1 ${includes}
                          --output=${OUT}/${name}.1 ${OUT}/wrappers/${name}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${name}: ${errors}")
  endif()
  file(READ ${OUT}/${name}.1 page)
  # No hyphenation: the pages are full of option and unit names.
  string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n.ad l\n" page "${page}")
  # help2man puts sections it does not know right after OPTIONS; BUGS goes
  # after the others and before EXAMPLES, where man-pages(7) has it.
  if(page MATCHES "(\n\\.SH BUGS\n[^\n]*(\n[^.][^\n]*|\n\\.[^S][^\n]*|\n\\.S[^H][^\n]*)*)")
    set(bugs "${CMAKE_MATCH_1}")
    string(REPLACE "${bugs}" "" page "${page}")
    string(FIND "${page}" "\n.SH EXAMPLES\n" at)
    if(at LESS 0)
      string(FIND "${page}" "\n.SH \"SEE ALSO\"\n" at)
    endif()
    string(SUBSTRING "${page}" 0 ${at} head)
    string(SUBSTRING "${page}" ${at} -1 tail)
    set(page "${head}${bugs}${tail}")
  endif()
  # The overview's list of commands is a section of its own.
  string(REPLACE "\n.SS \"Subcommands:\"\n" "\n.SH COMMANDS\n" page "${page}")
  file(WRITE ${OUT}/${name}.1 "${page}")
  file(REMOVE ${OUT}/see-also-${name}.h2m)
endfunction()

# A comma after every page but the last, as man-pages(7) lists them.
set(command_pages "")
foreach(command IN LISTS commands)
  list(APPEND command_pages ".BR \\%norvane-${command} (1)")
endforeach()
list(JOIN command_pages ",\n" command_pages)

write_wrapper(norvane "")
write_page(norvane "wavelet-domain sound processing with the Norvane wavelet units" "${command_pages}")

foreach(command IN LISTS commands)
  write_wrapper(norvane-${command} ${command})
  set(summary "${summary_${command}}")
  string(SUBSTRING "${summary}" 0 1 first)
  string(TOLOWER "${first}" first)
  string(SUBSTRING "${summary}" 1 -1 rest)
  write_page(norvane-${command} "${first}${rest}" ".BR norvane (1)")
endforeach()

file(REMOVE_RECURSE ${OUT}/wrappers)
file(WRITE ${OUT}/commands.txt "${commands}\n")
