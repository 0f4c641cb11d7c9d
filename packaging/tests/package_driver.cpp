// Drives Ludrow and Fennic as the package's launchers started them: finds
// their dialogs in the prefix, starts Ludrow's service on the port given,
// sends a text from each Fennic and checks that each arrived in Ludrow's log.
// Then closes them all, unless told to leave them open; --close only closes
// the programs that are open. The texts are "LAB, Fennic N" (LAB "Linux lab"
// unless --lab says otherwise).
//
//   package_driver --port N [--fennics COUNT] [--lab LAB] [--leave-open]
//   package_driver --close
//
// Prints Ludrow's log in UTF-8. Exit status 0 when every text arrived.

#include "tests/support/kit_programs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A program that was started by someone else, taken by its dialog.
template <class Program>
class Attached : public Program {
public:
    bool Attach(HWND dialog) {
        DWORD id = 0;
        GetWindowThreadProcessId(dialog, &id);
        this->program_.process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
        this->program_.processId = id;
        this->dialog_ = dialog;
        return this->program_.process != nullptr;
    }
};

struct Search {
    std::string caption;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    if (IsWindowVisible(window) && ui::Text(window) == search->caption) search->found.push_back(window);
    return TRUE;
}

// The visible dialogs with this caption once there are at least `count`.
std::vector<HWND> WaitForDialogs(const std::string& captionGbk, size_t count, int timeoutMs) {
    Search search{captionGbk, {}};
    ui::WaitUntil([&] {
        search.found.clear();
        EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
        return search.found.size() >= count;
    }, timeoutMs);
    return search.found;
}

void Say(const std::string& utf8) {
    std::printf("%s\n", utf8.c_str());
    std::fflush(stdout);
}

bool Contains(const std::vector<std::string>& log, const std::string& text) {
    for (const std::string& line : log)
        if (kit::LogText(line) == text) return true;
    return false;
}

// Closes every Ludrow and Fennic as their Close buttons do; true once all ended.
bool CloseAll() {
    bool closed = true;
    for (const std::string& caption : {kit::ludrow::Caption(), kit::fennic::Caption()}) {
        for (HWND dialog : WaitForDialogs(caption, 1, 0)) {
            Attached<kit::Sender> program;
            closed = program.Attach(dialog) && program.Close() && closed;
        }
    }
    return closed;
}

}  // namespace

int main(int argc, char** argv) {
    ui::GiveEachWaitTheLimit();  // it runs longer than one test
    int port = 0;
    size_t fennics = 1;
    bool leaveOpen = false;
    std::string lab = "Linux lab";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--fennics") && i + 1 < argc) fennics = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--lab") && i + 1 < argc) lab = argv[++i];
        else if (!std::strcmp(argv[i], "--leave-open")) leaveOpen = true;
        else if (!std::strcmp(argv[i], "--close")) return CloseAll() ? 0 : 1;
    }
    if (port <= 0 || fennics < 1) {
        std::fprintf(stderr, "usage: package_driver --port N [--fennics COUNT] [--lab LAB] [--leave-open] | --close\n");
        return 2;
    }

    // The first start makes the user's prefix first: allow it the time.
    const int kStartMs = 120000;
    std::vector<HWND> ludrows = WaitForDialogs(kit::ludrow::Caption(), 1, kStartMs);
    std::vector<HWND> senders = WaitForDialogs(kit::fennic::Caption(), fennics, kStartMs);
    if (ludrows.size() != 1 || senders.size() != fennics) {
        std::fprintf(stderr, "package_driver: found %u Ludrow and %u Fennic windows, wanted 1 and %u\n",
                     unsigned(ludrows.size()), unsigned(senders.size()), unsigned(fennics));
        return 1;
    }
    Attached<kit::Receiver> receiver;
    std::vector<Attached<kit::Sender>> senderPrograms(fennics);
    bool attached = receiver.Attach(ludrows[0]);
    for (size_t i = 0; i < fennics; ++i) attached = senderPrograms[i].Attach(senders[i]) && attached;
    if (!attached) {
        std::fprintf(stderr, "package_driver: could not open the programs' processes\n");
        return 1;
    }

    int status = 0;
    std::string failure;
    if (!receiver.StartService(port, &failure)) {
        Say(u8"Ludrow: " + ui::Utf8(failure));
        status = 1;
    }
    std::vector<std::string> texts;
    for (size_t i = 0; status == 0 && i < fennics; ++i) {
        texts.push_back(lab + ", Fennic " + std::to_string(i + 1));
        std::string portText = std::to_string(port);
        std::string result = senderPrograms[i].Send(nullptr, &portText, &texts.back());
        Say(u8"Fennic " + std::to_string(i + 1) + ": " + ui::Utf8(result));
        if (result != ui::Gbk(u8"发送数据成功")) status = 1;
    }
    // Each text: its connection, its data and its close, after the start line.
    receiver.WaitForLines(1 + 3 * texts.size());
    std::vector<std::string> log = receiver.Log();
    Say(u8"Ludrow:");
    for (const std::string& line : log) Say(ui::Utf8(line));
    for (const std::string& text : texts) {
        if (!Contains(log, ui::Gbk(u8"收到数据: [") + text + "]")) {
            std::fprintf(stderr, "package_driver: \"%s\" is not in Ludrow's log\n", text.c_str());
            status = 1;
        }
    }

    // Ludrow on the left, the senders to its right, one below the other.
    RECT r;
    GetWindowRect(ludrows[0], &r);
    SetWindowPos(ludrows[0], nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (size_t i = 0; i < senders.size(); ++i)
        SetWindowPos(senders[i], nullptr, 20 + (r.right - r.left), 10 + 60 * int(i), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (leaveOpen) {
        receiver.Detach();
        for (auto& sender : senderPrograms) sender.Detach();
        return status;
    }
    bool closed = true;
    for (auto& sender : senderPrograms) closed = sender.Close() && closed;
    closed = receiver.Close() && closed;
    if (!closed) {
        std::fprintf(stderr, "package_driver: a program did not end after Close\n");
        status = 1;
    }
    return status;
}
