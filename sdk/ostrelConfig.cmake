# find_package(ostrel CONFIG REQUIRED) gives the imported target ostrel::ostrel:
# the header's folder, and the library (ostrel.dll with its import library on
# Windows, libostrel.so elsewhere).
include("${CMAKE_CURRENT_LIST_DIR}/ostrelTargets.cmake")
