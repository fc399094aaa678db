# The fence catches a wrong include however it is spelled. Each probe is a source put
# in a folder of a copy of the tree whose every other entry is a link to the real one,
# so a relative spelling leads where it would from the real folder, and it is read with
# the flags of the library that folder belongs to, as fence_check.cmake reads the real
# files. A probe is stopped (its library's include paths do not hold the header), it
# reaches a folder its layer may not reach, or it is clean. Every probe folder also
# holds two links, linked_host to pc/host and linked_frame to frame/.
#   cmake -DROOT=<source tree> -DCOMPILE_COMMANDS=<build>/compile_commands.json
#         -DSCRATCH=<dir> -DSIDE=system|machines -P fence_probe.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/fence.cmake)
file(REAL_PATH "${ROOT}" root)
fence_read_compiles("${COMPILE_COMMANDS}" "${root}")

# folder | what the fence does | the probe's text
if(SIDE STREQUAL "system")
  set(probes
    "frame|clean|#include \"frame/system.h\"\n#include \"pc/machine.h\"\n#include <vector>"
    "files|stopped|#include \"pc/host/host_machine.h\""
    "files|stopped|#include \"pc/sim/sim_machine.h\""
    "files|reaches pc/sim|#include \"../pc/sim/sim_disk.h\""
    "files|reaches pc/host|#include \"./../pc/host/host_machine.h\""
    "numtext|reaches pc/sim|#include \"..//pc//sim//sim_wire.h\""
    "files|reaches pc/host|#include \"pc/hw/../host/host_machine.h\""
    "console|reaches pc/sim|#include <pc/hw/../sim/sim_wire.h>"
    "files|reaches pc/host|#include \"${root}/pc/host/host_machine.h\""
    "files|reaches pc/sim|  #  include \"../pc/sim/sim_disk.h\" // indented"
    "files|reaches pc/sim|#include_next \"../pc/sim/sim_disk.h\""
    "numbering|reaches pc/host|#include \\\n  \"../pc/host/host_machine.h\""
    "frame|reaches pc/sim|#define MACHINE_HEADER \"../pc/sim/sim_disk.h\"\n#include MACHINE_HEADER"
    "numbering|reaches pc/host|#include \"linked_host/host_machine.h\""
    "pc|reaches pc/sim|#include \"sim/sim_disk.h\""
    "pc/hw|reaches pc/host|#include \"../host/host_machine.h\""
    "pc|reaches frame|#include \"../frame/run_error.h\"")
elseif(SIDE STREQUAL "machines")
  set(probes
    "pc/host/dos|clean|#include \"pc/host/host_machine.h\"\n#include \"../host_machine.h\"\n#include \"pc/machine.h\"\n#include <vector>"
    "pc/sim|clean|#include \"pc/sim/sim_machine.h\"\n#include \"sim_wire.h\""
    "pc/host/dos|stopped|#include \"frame/system.h\""
    "pc/sim|stopped|#include \"numtext/string_space.h\""
    "pc/host|stopped|#include \"pc/sim/sim_machine.h\""
    "pc/sim|stopped|#include \"pc/host/host_machine.h\""
    "pc/host/dos|reaches frame|#include \"../../../frame/system.h\""
    "pc/host|reaches numbering|#include \"../../numbering/pgm_ctr.h\""
    "pc/sim|reaches files|#include \"..//..//files/serial_options.h\""
    "pc/host/screen|reaches console|#include \"pc/hw/../../console/console.h\""
    "pc/host/serial|reaches numtext|#include \"${root}/numtext/string_space.h\""
    "pc/host/process|reaches numtext|  #  include \"../../../numtext/fp_mode.h\" // indented"
    "pc/sim|reaches frame|#include_next \"../../frame/run_error.h\""
    "pc/host/dos|reaches frame|#include \\\n  \"../../../frame/run_ending.h\""
    "pc/sim|reaches frame|#define SYSTEM_HEADER \"../../frame/run_error.h\"\n#include SYSTEM_HEADER"
    "pc/host/dos|reaches frame|#include \"linked_frame/system.h\""
    "pc/host/screen|reaches pc/sim|#include \"../../sim/sim_wire.h\""
    "pc/sim|reaches pc/host|#include \"../host/host_machine.h\"")
else()
  message(FATAL_ERROR "SIDE is system or machines, not \"${SIDE}\"")
endif()

# A copy of the tree at scratch in which the folder place is a directory of its own
# and everything else a link to the real entry.
function(fence_mirror root place scratch)
  set(real "${root}")
  set(copy "${scratch}")
  string(REPLACE "/" ";" steps "${place}")
  file(REMOVE_RECURSE "${copy}")
  foreach(step IN LISTS steps ITEMS "")
    file(MAKE_DIRECTORY "${copy}")
    file(GLOB entries LIST_DIRECTORIES true RELATIVE "${real}" "${real}/*")
    foreach(entry IN LISTS entries)
      if(NOT entry STREQUAL step)
        file(CREATE_LINK "${real}/${entry}" "${copy}/${entry}" SYMBOLIC)
      endif()
    endforeach()
    set(real "${real}/${step}")
    set(copy "${copy}/${step}")
  endforeach()
endfunction()

set(failures "")
set(index 0)
foreach(probe IN LISTS probes)
  math(EXPR index "${index} + 1")
  string(REPLACE "|" ";" probe "${probe}")
  list(POP_FRONT probe place expected text)
  set(tree "${SCRATCH}/${SIDE}_${index}")
  fence_mirror("${root}" "${place}" "${tree}")
  file(CREATE_LINK "${root}/pc/host" "${tree}/${place}/linked_host" SYMBOLIC)
  file(CREATE_LINK "${root}/frame" "${tree}/${place}/linked_frame" SYMBOLIC)
  set(source "${tree}/${place}/probe.cpp")
  file(WRITE "${source}" "${text}\n")
  fence_layer_of("${root}" "${root}/${place}/probe.cpp" layer)
  list(GET fence_compiles_${layer} 0 library)
  fence_reached("${fence_directory_${library}}" "${fence_arguments_${library}}" "${source}" found missing)
  fence_offences("${root}" ${layer} "${found}" offences)
  if(offences)
    list(GET offences 0 offence)
    string(REGEX REPLACE ":.*" "" reached "${offence}")
    set(outcome "reaches ${reached}")
  elseif(missing)
    set(outcome stopped)
  else()
    set(outcome clean)
  endif()
  if(NOT outcome STREQUAL expected)
    list(APPEND failures "in ${place}/ (${layer}), expected ${expected}, but ${outcome}:\n${text}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n\n" report)
  message(FATAL_ERROR "${report}")
endif()
