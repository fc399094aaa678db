# The installed man page names the version the program answers --version with.
#   cmake -DPROGRAM=<numlines> -DMAN_PAGE=<built numlines.1> -P version_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE answer RESULT_VARIABLE status)
string(STRIP "${answer}" answer)
if(NOT status EQUAL 0 OR NOT answer MATCHES "^numlines [0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "--version answered \"${answer}\" with status ${status}")
endif()
file(STRINGS ${MAN_PAGE} title LIMIT_COUNT 1)
if(NOT title MATCHES "^\\.TH NUMLINES 1 \"[^\"]*\" \"${answer}\" ")
  message(FATAL_ERROR "the man page's title line \"${title}\" does not name \"${answer}\"")
endif()
