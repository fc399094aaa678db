# The fence between the system and the machines behind its faces, judged from the
# compiler's own dependency output. A file is preprocessed with the flags its library
# builds with, as the build's compile_commands.json holds them, and -M lists every
# file it opens, however the include was spelled: through "..", an absolute path, a
# symbolic link, a macro or a directive run on over escaped line ends. Each listed
# path is taken to the file it names, links followed, and judged by its folder.

set(fence_system_folders numbering files numtext console frame)
# The folders a file of each layer may not reach.
set(fence_forbidden_system pc/host pc/sim)
set(fence_forbidden_faces pc/host pc/sim ${fence_system_folders})
set(fence_forbidden_host ${fence_system_folders} pc/sim)
set(fence_forbidden_sim ${fence_system_folders} pc/host)

# The layer of a file by where it lies in the source tree root: system, faces (pc/
# itself and pc/hw), host or sim; empty for a file the fence does not hold, such as
# the program's entry, which builds the host PC on purpose.
function(fence_layer_of root file out)
  file(RELATIVE_PATH path "${root}" "${file}")
  set(layer "")
  if(path MATCHES "^pc/(host|sim)/")
    set(layer ${CMAKE_MATCH_1})
  elseif(path MATCHES "^pc/(hw/.*|[^/]+)$")
    set(layer faces)
  elseif(path MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST fence_system_folders AND
         NOT path STREQUAL "frame/main.cpp")
    set(layer system)
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# Reads the build's compiles, one variable set per compile index i of a held layer:
# fence_file_<i>, fence_directory_<i> and fence_arguments_<i> (the command with its
# source, its output and its object's own dependency options taken out). Also
# fence_compiles_<layer>: the indices of that layer's compiles.
function(fence_read_compiles compile_commands root)
  if(NOT EXISTS "${compile_commands}")
    message(FATAL_ERROR "${compile_commands} is missing: the fence needs the build's compile commands")
  endif()
  file(READ "${compile_commands}" json)
  string(JSON count LENGTH "${json}")
  foreach(layer system faces host sim)
    set(compiles_${layer} "")
  endforeach()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON listed_source GET "${json}" ${i} file)
    file(REAL_PATH "${listed_source}" source)
    fence_layer_of("${root}" "${source}" layer)
    if(NOT layer)
      continue()
    endif()
    string(JSON directory GET "${json}" ${i} directory)
    string(JSON command GET "${json}" ${i} command)
    separate_arguments(command UNIX_COMMAND "${command}")
    set(arguments "")
    set(skip_next FALSE)
    foreach(argument IN LISTS command)
      if(skip_next)
        set(skip_next FALSE)
      elseif(argument MATCHES "^-(o|MF|MT|MQ)$")
        set(skip_next TRUE)
      elseif(NOT argument MATCHES "^-(c|MD|MMD)$" AND NOT argument STREQUAL listed_source)
        list(APPEND arguments "${argument}")
      endif()
    endforeach()
    list(APPEND compiles_${layer} ${i})
    set(fence_file_${i} "${source}" PARENT_SCOPE)
    set(fence_directory_${i} "${directory}" PARENT_SCOPE)
    set(fence_arguments_${i} "${arguments}" PARENT_SCOPE)
  endforeach()
  foreach(layer system faces host sim)
    set(fence_compiles_${layer} "${compiles_${layer}}" PARENT_SCOPE)
  endforeach()
endfunction()

# What the compile in directory with the given arguments and inputs reaches: found,
# the files it opens, each as the file it names; missing, each header it cannot find
# on its paths (-MG lists those as spelled instead of stopping).
function(fence_reached directory arguments inputs found missing)
  execute_process(COMMAND ${arguments} -M -MG -MT fence ${inputs}
    WORKING_DIRECTORY "${directory}" OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
  list(JOIN inputs " " named)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list what ${named} includes:\n${errors}")
  endif()
  string(REPLACE "\\\n" " " listed "${listed}")
  string(REGEX REPLACE "^fence:" "" listed "${listed}")
  separate_arguments(listed UNIX_COMMAND "${listed}")
  set(opened "")
  set(not_found "")
  foreach(path IN LISTS listed)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${directory}" OUTPUT_VARIABLE absolute)
    if(EXISTS "${absolute}")
      list(APPEND opened "${absolute}")
    else()
      list(APPEND not_found "${path}")
    endif()
  endforeach()
  # realpath(1), since file(REAL_PATH) takes "link/.." away before it follows the
  # link, and a ".." after a link goes up from where the link leads.
  execute_process(COMMAND realpath -e -- ${opened} OUTPUT_VARIABLE files ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot follow the links of what ${named} includes:\n${errors}")
  endif()
  string(STRIP "${files}" files)
  string(REPLACE "\n" ";" files "${files}")
  set(${found} "${files}" PARENT_SCOPE)
  set(${missing} "${not_found}" PARENT_SCOPE)
endfunction()

# The files among found that a file of layer may not reach, each as
# "<folder>: <file under root>".
function(fence_offences root layer found out)
  set(offences "")
  foreach(path IN LISTS found)
    foreach(folder IN LISTS fence_forbidden_${layer})
      string(FIND "${path}" "${root}/${folder}/" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH name "${root}" "${path}")
        list(APPEND offences "${folder}: ${name}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${offences}" PARENT_SCOPE)
endfunction()
