# cmake -DTLB=<file.tlb> -DGUID=<xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx> -P FixTypeLibGuid.cmake
#
# widl 7.0 (Debian's mingw-w64-tools) writes the last byte of the library's
# identifier wrong in a type library that has an importlib (the entry's
# byte is overwritten when the imported library is added). The library's
# identifier is the only GUID so affected: its first 15 bytes are found in
# the GUID table and the 16th is put right.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "-" ";" parts "${GUID}")
list(LENGTH parts count)
string(LENGTH "${GUID}" length)
if(NOT count EQUAL 5 OR NOT length EQUAL 36 OR NOT GUID MATCHES "^[0-9A-Fa-f-]+$")
  message(FATAL_ERROR "not a GUID: ${GUID}")
endif()
function(swap out hex)  # little-endian byte order of a hex number
  string(LENGTH "${hex}" n)
  set(r "")
  math(EXPR last "${n} - 2")
  foreach(i RANGE ${last} 0 -2)
    string(SUBSTRING "${hex}" ${i} 2 b)
    string(APPEND r "${b}")
  endforeach()
  set(${out} "${r}" PARENT_SCOPE)
endfunction()
list(GET parts 0 p1)
list(GET parts 1 p2)
list(GET parts 2 p3)
list(GET parts 3 p4)
list(GET parts 4 p5)
swap(d1 "${p1}")
swap(d2 "${p2}")
swap(d3 "${p3}")
string(TOLOWER "${d1}${d2}${d3}${p4}${p5}" bytes)
file(READ "${TLB}" content HEX)
string(FIND "${content}" "${bytes}" whole)
if(whole GREATER_EQUAL 0 AND whole MATCHES "[02468]$")
  return()  # right already
endif()
string(SUBSTRING "${bytes}" 0 30 prefix)
string(FIND "${content}" "${prefix}" at)
if(at LESS 0 OR NOT at MATCHES "[02468]$")
  message(FATAL_ERROR "${TLB}: the library identifier ${GUID} is not in its GUID table")
endif()
math(EXPR offset "${at} / 2 + 15")
string(SUBSTRING "${bytes}" 30 2 last)
math(EXPR value "0x${last}")  # as an octal escape for printf
math(EXPR o1 "${value} / 64")
math(EXPR o2 "(${value} / 8) % 8")
math(EXPR o3 "${value} % 8")
execute_process(COMMAND sh -c "printf '\\${o1}${o2}${o3}' | dd of='${TLB}' bs=1 seek=${offset} conv=notrunc status=none"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TLB}: could not write the identifier")
endif()
