# The fence scan catches every spelling of a machine's header: each include below is
# written into a file of files/ in a scratch tree whose pc/ is the real one, and the
# scan must name it. The include paths are the system library's.
#   cmake -DSOURCE_DIR=<repository> -DSCRATCH=<dir> -DINCLUDE_DIRS=<paths> -P fence_probe.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/fence_rules.cmake)
set(spellings
  "#include \"../pc/sim/sim_disk.h\""
  "#include \"./../pc/host/host_machine.h\""
  "#include \"..//pc//sim//sim_machine.h\""
  "#include \"pc/hw/../host/host_dos.h\""
  "#include <pc/hw/../sim/sim_wire.h>"
  "#include \"../pc/./host/not_there_yet.h\""
  "#include \"${SOURCE_DIR}/pc/host/dos/host_file.h\""
  "  #  include \"../pc/sim/sim_disk.h\" // indented"
  "#include_next \"../pc/sim/sim_disk.h\""
  "#include \\\n  \"../pc/host/screen/host_screen.h\""
  "#include MACHINE_HEADER")
set(missed "")
set(index 0)
foreach(spelling IN LISTS spellings)
  math(EXPR index "${index} + 1")
  set(tree "${SCRATCH}/probe_${index}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}/files")
  file(CREATE_LINK "${SOURCE_DIR}/pc" "${tree}/pc" SYMBOLIC)
  file(WRITE "${tree}/files/probe.cpp" "${spelling}\nint probe;\n")
  fence_offences("${tree}" "${tree}/files/probe.cpp" "${INCLUDE_DIRS}" offences)
  if(NOT offences)
    list(APPEND missed "${spelling}")
  endif()
endforeach()
# And a harmless file passes.
file(WRITE "${SCRATCH}/probe_1/files/probe.cpp" "#include \"pc/machine.h\"\n#include <vector>\n")
fence_offences("${SCRATCH}/probe_1" "${SCRATCH}/probe_1/files/probe.cpp" "${INCLUDE_DIRS}" offences)
if(offences)
  list(APPEND missed "a harmless file was taken for an offence: ${offences}")
endif()
if(missed)
  list(JOIN missed "\n" report)
  message(FATAL_ERROR "not caught:\n${report}")
endif()
