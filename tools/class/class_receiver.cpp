// The teacher's side of tools/class_network.sh: starts Ludrow.exe, presses
// Start on the port, says "ready", and once the go file appears watches the
// log until it has stood still for a while. Then it prints how many texts
// and connections the log shows, when the last line came (in milliseconds
// after the go file was seen), and the log itself, in UTF-8.
//
//   class_receiver LUDROW_EXE GO_FILE [--port N] [--quiet-ms M] [--timeout-s S]
//
// Exit status: 0 when the log was read; 3 when the service could not start;
// 1 on anything else.

#include "tests/support/kit_programs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

void Say(const std::string& utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int LogCount(HWND dialog)
{
    return static_cast<int>(SendMessageW(GetDlgItem(dialog, kit::ludrow::kLog), LB_GETCOUNT, 0, 0));
}

}  // namespace

int main(int argc, char** argv)
{
    ui::GiveEachWaitTheLimit();  // it runs longer than one test
    if (argc < 3) {
        std::fprintf(stderr, "usage: class_receiver LUDROW_EXE GO_FILE [--port N] [--quiet-ms M] [--timeout-s S]\n");
        return 1;
    }
    std::string ludrowExe = argv[1], goFile = argv[2];
    int port = 554, quietMs = 5000, timeoutS = 120;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--quiet-ms"))
            quietMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--timeout-s"))
            timeoutS = std::atoi(argv[i + 1]);
    }

    kit::Receiver receiver;
    if (!receiver.Launch(ludrowExe)) {
        std::fprintf(stderr, "class_receiver: Ludrow did not open its window\n");
        return 1;
    }
    std::string failure;
    if (!receiver.StartService(port, &failure)) {
        Say(ui::Utf8(failure));
        receiver.Close();
        return 3;
    }
    Say("ready");

    // The go file is the moment the students send.
    const DWORD waitedFrom = GetTickCount();
    while (GetFileAttributesA(goFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - waitedFrom > static_cast<DWORD>(timeoutS) * 1000) {
            std::fprintf(stderr, "class_receiver: no go file\n");
            receiver.Close();
            return 1;
        }
        Sleep(1);
    }
    const DWORD go = GetTickCount();
    int count = LogCount(receiver.dialog());
    DWORD lastLineAt = go;
    while (GetTickCount() - lastLineAt < static_cast<DWORD>(quietMs) &&
           GetTickCount() - go < static_cast<DWORD>(timeoutS) * 1000) {
        Sleep(2);
        int now = LogCount(receiver.dialog());
        if (now != count) {
            count = now;
            lastLineAt = GetTickCount();
        }
    }

    std::vector<std::string> log = receiver.Log();
    const std::string dataPrefix = ui::Gbk(u8"收到数据: [");
    std::set<std::string> texts;
    int connections = 0, dataLines = 0;
    for (const std::string& line : log) {
        std::string text = kit::LogText(line);
        if (text == ui::Gbk(u8"接收到客户端的连接"))
            ++connections;
        if (text.compare(0, dataPrefix.size(), dataPrefix) == 0) {
            ++dataLines;
            texts.insert(text);
        }
    }
    Say("connections " + std::to_string(connections));
    Say("data lines " + std::to_string(dataLines));
    Say("different texts " + std::to_string(texts.size()));
    Say("last line after ms " + std::to_string(lastLineAt - go));
    Say("log:");
    for (const std::string& line : log)
        Say(ui::Utf8(line));
    receiver.Close();
    return 0;
}
