// Ludrow as the receiver of texts that Linux programs send: starts it, starts
// its service, says so, then waits for the texts to be logged.
//
//   ludrow_log_driver LUDROW_EXE PORT COUNT
//
// LUDROW_EXE is a Unix path (Wine reaches it through drive Z:). Prints
// "listening on PORT" once the service runs, then, when COUNT texts have
// been logged (or after two minutes), every line of Ludrow's log in UTF-8,
// and closes Ludrow. Exit status 0 when COUNT texts were logged.

#include "tests/support/kit_programs.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

size_t ReceivedTexts(const std::vector<std::string>& log) {
    const std::string received = ui::Gbk(u8"收到数据: [");
    size_t count = 0;
    for (const std::string& line : log)
        if (kit::LogText(line).rfind(received, 0) == 0) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ludrow_log_driver LUDROW_EXE PORT COUNT\n");
        return 2;
    }
    const int port = std::atoi(argv[2]);
    const size_t count = std::strtoul(argv[3], nullptr, 10);
    kit::Receiver ludrow;
    if (!ludrow.Launch(argv[1])) {
        std::fprintf(stderr, "ludrow_log_driver: Ludrow's dialog did not come\n");
        return 1;
    }
    std::string failure;
    if (!ludrow.StartService(port, &failure)) {
        std::fprintf(stderr, "ludrow_log_driver: Start failed: %s\n", ui::Utf8(failure).c_str());
        return 1;
    }
    std::printf("listening on %d\n", port);
    std::fflush(stdout);

    const bool all = ui::WaitUntil([&] { return ReceivedTexts(ludrow.Log()) >= count; }, 120000);
    // The last text's close line, so that the log is whole.
    const std::string closeLine = ui::Gbk(u8"客户端关闭");
    ui::WaitUntil([&] {
        std::vector<std::string> log = ludrow.Log();
        return !log.empty() && kit::LogText(log.back()) == closeLine;
    }, 5000);
    for (const std::string& line : ludrow.Log())
        std::printf("%s\n", ui::Utf8(line).c_str());
    std::fflush(stdout);
    const bool closed = ludrow.Close();
    return all && closed ? 0 : 1;
}
