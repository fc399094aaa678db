# No file of a system folder or of the faces includes a file of pc/host or pc/sim, by
# any spelling; the program's entry, which builds the host PC, is the one let through.
#   cmake -DSOURCE_DIR=<repository> -DINCLUDE_DIRS=<paths> -P fence_scan.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/fence_rules.cmake)
file(GLOB_RECURSE sources "${SOURCE_DIR}/numbering/*" "${SOURCE_DIR}/files/*" "${SOURCE_DIR}/numtext/*"
     "${SOURCE_DIR}/console/*" "${SOURCE_DIR}/frame/*" "${SOURCE_DIR}/pc/hw/*")
file(GLOB faces "${SOURCE_DIR}/pc/*.h" "${SOURCE_DIR}/pc/*.cpp")
list(APPEND sources ${faces})
list(REMOVE_ITEM sources "${SOURCE_DIR}/frame/main.cpp")
fence_offences("${SOURCE_DIR}" "${sources}" "${INCLUDE_DIRS}" offences)
if(offences)
  list(JOIN offences "\n" report)
  message(FATAL_ERROR "${report}")
endif()
