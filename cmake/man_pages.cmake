# Writes the manual pages norvane(1) and norvane-COMMAND(1), one for each
# command that `norvane --help` lists, with help2man from the commands' own
# --help, so that a page says exactly what the command does.
# Run as: cmake -DNORVANE=exe -DHELP2MAN=exe -DOUT=dir -DVERSION=x -P man_pages.cmake
cmake_minimum_required(VERSION 3.20)

foreach(variable NORVANE HELP2MAN OUT VERSION)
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
# two-line wrapper of its own name.
function(write_page name summary see_also)
  file(WRITE ${OUT}/see-also-${name}.h2m "[SEE ALSO]\n${see_also}\n")
  execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
                          --name=${summary} --section=1 --include=${OUT}/see-also-${name}.h2m
                          --output=${OUT}/${name}.1 ${OUT}/wrappers/${name}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${name}: ${errors}")
  endif()
  # No hyphenation: the pages are full of option and unit names.
  file(READ ${OUT}/${name}.1 page)
  string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n" page "${page}")
  file(WRITE ${OUT}/${name}.1 "${page}")
  file(REMOVE ${OUT}/see-also-${name}.h2m)
endfunction()

# A comma after every page but the last, as man-pages(7) lists them.
set(command_pages "")
foreach(command IN LISTS commands)
  list(APPEND command_pages ".BR \\%norvane-${command} (1)")
endforeach()
list(JOIN command_pages ",\n" command_pages)

file(WRITE ${OUT}/wrappers/norvane "#!/bin/sh\nexec \"${NORVANE}\" \"$@\"\n")
file(CHMOD ${OUT}/wrappers/norvane PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
write_page(norvane "wavelet-domain sound processing with the Norvane wavelet units" "${command_pages}")

foreach(command IN LISTS commands)
  set(wrapper ${OUT}/wrappers/norvane-${command})
  file(WRITE ${wrapper} "#!/bin/sh\nexec \"${NORVANE}\" ${command} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  set(summary "${summary_${command}}")
  string(SUBSTRING "${summary}" 0 1 first)
  string(TOLOWER "${first}" first)
  string(SUBSTRING "${summary}" 1 -1 rest)
  write_page(norvane-${command} "${first}${rest}" ".BR norvane (1)")
endforeach()

file(REMOVE_RECURSE ${OUT}/wrappers)
file(WRITE ${OUT}/commands.txt "${commands}\n")
