// Runs a program to its end, as a shell would, and keeps what it wrote.
#pragma once

#include <string>
#include <vector>

namespace sdk_test {

struct ChildResult {
    bool finished = false;  // false: it could not start, or was ended after the time-out
    int exitCode = -1;
    std::string output;     // what it wrote to its standard output
    std::string errors;     // and to its standard error
};

// Starts argv[0] (a path) with the arguments argv[1...], waits for it up to
// timeoutMs and ends it if it is still running then. On Windows the path is a
// Unix path of the build tree, which Wine reaches through drive Z:.
ChildResult RunChild(const std::vector<std::string>& argv, int timeoutMs = 30000);

}  // namespace sdk_test
