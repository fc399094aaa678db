# The one list of the program's sources, by layer; the main build and the fuzz build
# both take it from here. NUMLINES_ROOT is the source tree's top.
#   NUMLINES_PC_SOURCES      the PC's faces and its hardware models (pc/, pc/hw)
#   NUMLINES_HOST_SOURCES    the PC on Linux (pc/host and its rooms)
#   NUMLINES_SIM_SOURCES     the in-memory PC for tests (pc/sim)
#   NUMLINES_SYSTEM_SOURCES  the system itself, which reaches the PC through its faces
#   NUMLINES_MAIN_SOURCE     the program's entry, which builds the host PC
file(GLOB NUMLINES_PC_SOURCES CONFIGURE_DEPENDS ${NUMLINES_ROOT}/pc/*.cpp ${NUMLINES_ROOT}/pc/hw/*.cpp)
file(GLOB_RECURSE NUMLINES_HOST_SOURCES CONFIGURE_DEPENDS ${NUMLINES_ROOT}/pc/host/*.cpp)
file(GLOB NUMLINES_SIM_SOURCES CONFIGURE_DEPENDS ${NUMLINES_ROOT}/pc/sim/*.cpp)
set(NUMLINES_SYSTEM_FOLDERS numbering files numtext console frame)
set(NUMLINES_SYSTEM_SOURCES "")
foreach(folder ${NUMLINES_SYSTEM_FOLDERS})
  file(GLOB folder_sources CONFIGURE_DEPENDS ${NUMLINES_ROOT}/${folder}/*.cpp)
  list(APPEND NUMLINES_SYSTEM_SOURCES ${folder_sources})
endforeach()
set(NUMLINES_MAIN_SOURCE ${NUMLINES_ROOT}/frame/main.cpp)
list(REMOVE_ITEM NUMLINES_SYSTEM_SOURCES ${NUMLINES_MAIN_SOURCE})

# The include trees that keep the layers apart. The faces see only pc/ and pc/hw; the
# system sees those and its own folders. Neither tree holds pc/host or pc/sim, so a
# system or face file that includes one of them fails to build. Each machine's tree
# holds only its own folder, taken beside the faces', so a file of pc/host or pc/sim
# that includes a system file, or the other machine, fails to build as well.
set(NUMLINES_FACES_INCLUDE ${CMAKE_BINARY_DIR}/layers/faces)
set(NUMLINES_SYSTEM_INCLUDE ${CMAKE_BINARY_DIR}/layers/system)
file(GLOB NUMLINES_PC_HEADERS CONFIGURE_DEPENDS ${NUMLINES_ROOT}/pc/*.h)
foreach(tree ${NUMLINES_FACES_INCLUDE} ${NUMLINES_SYSTEM_INCLUDE})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/pc)
  foreach(header ${NUMLINES_PC_HEADERS})
    get_filename_component(header_name ${header} NAME)
    file(CREATE_LINK ${header} ${tree}/pc/${header_name} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${NUMLINES_ROOT}/pc/hw ${tree}/pc/hw SYMBOLIC)
endforeach()
foreach(folder ${NUMLINES_SYSTEM_FOLDERS})
  file(CREATE_LINK ${NUMLINES_ROOT}/${folder} ${NUMLINES_SYSTEM_INCLUDE}/${folder} SYMBOLIC)
endforeach()
set(NUMLINES_HOST_INCLUDE ${CMAKE_BINARY_DIR}/layers/host)
set(NUMLINES_SIM_INCLUDE ${CMAKE_BINARY_DIR}/layers/sim)
foreach(machine host sim)
  set(tree ${CMAKE_BINARY_DIR}/layers/${machine})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/pc)
  file(CREATE_LINK ${NUMLINES_ROOT}/pc/${machine} ${tree}/pc/${machine} SYMBOLIC)
endforeach()
