# cmake -DOBJDUMP=... -DPROGRAM=file.exe [-DOSTREL_IMPORTS=name;...] -P check_imports.cmake
# Fails unless PROGRAM imports only from Windows system DLLs (the C and C++
# runtimes and winpthread are linked in) and, when OSTREL_IMPORTS is given,
# from ostrel.dll exactly those functions, by name. Which of those functions
# the oldest supported Windows has is check_oldest_windows.cmake's question.
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/read_imports.cmake)
kit_read_imports(${OBJDUMP} ${PROGRAM} program)
get_filename_component(name "${PROGRAM}" NAME)

set(system_dlls advapi32 comctl32 comdlg32 gdi32 kernel32 msvcrt ole32 oleaut32
    shell32 shlwapi user32 version ws2_32 ucrtbase)
foreach(dll IN LISTS program_DLLS)
  string(REGEX REPLACE "\\.dll$" "" base "${dll}")
  if(dll STREQUAL "ostrel.dll" AND NOT OSTREL_IMPORTS)
    message(FATAL_ERROR "${name} imports from ostrel.dll")
  elseif(NOT dll STREQUAL "ostrel.dll" AND NOT base IN_LIST system_dlls AND NOT base MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${name} imports from ${dll}, which is not a Windows system DLL")
  endif()
endforeach()

set(ostrel_imports "")
foreach(import IN LISTS program_IMPORTS)
  if(import STREQUAL "ostrel.dll/#ordinal")
    message(FATAL_ERROR "${name} imports from ostrel.dll by ordinal")
  elseif(import MATCHES "^ostrel\\.dll/(.+)$")
    list(APPEND ostrel_imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT program_DLLS)
  message(FATAL_ERROR "no imports found in ${name}")
endif()
if(OSTREL_IMPORTS AND NOT ostrel_imports STREQUAL OSTREL_IMPORTS)
  message(FATAL_ERROR "${name} imports from ostrel.dll: '${ostrel_imports}'; expected '${OSTREL_IMPORTS}' by name")
endif()
message(STATUS "${name} imports from: ${program_DLLS}")
