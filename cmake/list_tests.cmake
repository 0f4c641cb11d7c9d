# cmake -DLISTING=FILE -P list_tests.cmake
# Runs one of the x86 tree's test listings (FILE, which CTest includes when
# it starts) by itself, so that ./kit can run them all at once before CTest
# instead of CTest running them one after the other. CTest then finds the
# listings newer than their programs and reads them as they are.
# Script mode defines no tests: the listing's own add_test calls do nothing here.
function(add_test)
endfunction()
function(set_tests_properties)
endfunction()
# GoogleTest's listing script would take a script-mode run for a listing of its own.
set(CMAKE_SCRIPT_MODE_FILE "")
include(${LISTING})
