// Ludrow's dialog under a sender's endless loop: one loopback client streams
// 255-byte texts for as long as asked, as a student's `while (1)` does. Every
// few seconds it prints the lines logged a second, the process's memory and
// what the list holds; at the end it checks the list and the saved log:
// numbered in turn, the note of the removed lines first, the data lines the
// newest bytes of the stream in order, the file the list.
//
//   receiver_soak [--seconds=600] [--every=10]

#include "receiver/receiver_app.h"
#include "receiver/receiver_dialog.h"
#include "receiver/resource.h"
#include "receiver/tests/receiver_test_support.h"

#include "framework/sockets.h"

#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 255;

// The stream's bytes: block k is its number, then a letter of its own up to
// 255 bytes, so that any run of bytes says where in the stream it was.
std::string Block(unsigned long long k)
{
    char head[32];
    int length = std::snprintf(head, sizeof head, "%012llu:", k);
    std::string block(head, length);
    block.append(kBlock - length, static_cast<char>('a' + k % 26));
    return block;
}

std::string StreamBytes(unsigned long long offset, size_t length)
{
    std::string bytes;
    bytes.reserve(length + kBlock);
    unsigned long long k = offset / kBlock;
    bytes = Block(k).substr(offset % kBlock);
    while (bytes.size() < length)
        bytes += Block(++k);
    bytes.resize(length);
    return bytes;
}

std::atomic<long long> g_lines{0};

// The system's clock, counting the lines: the log reads it once per line.
class CountingClock : public CServiceClock {
public:
    LogTime TimeOfDay() override
    {
        ++g_lines;
        return CServiceClock::TimeOfDay();
    }
};

// The process's working set in MB: VmRSS under Wine, which gives no private
// bytes.
double MemoryMb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize / 1048576.0;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What follows the number and the time of a log line.
std::string TextAfterTime(const std::string& line, long long* number)
{
    size_t space = line.find_first_not_of(' ');
    *number = std::atoll(line.c_str() + space);
    size_t text = line.find(' ', space);
    return text == std::string::npos || text + 10 > line.size() ? "" : line.substr(text + 10);
}

int Check(bool ok, const char* what)
{
    std::printf("  %-58s %s\n", what, ok ? "yes" : "NO");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    ui::GiveEachWaitTheLimit();  // it runs longer than one test
    int seconds = 600, every = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--every=", 8) == 0)
            every = std::atoi(argv[i] + 8);
    }
    if (!AfxSocketInit()) {
        std::fprintf(stderr, "the socket layer did not start\n");
        return 1;
    }
    std::printf("%s: %d s of 255-byte texts from one client, a report every %d s; the log keeps %d lines, "
                "removing %d at a time\n",
                sizeof(void*) == 8 ? "x64" : "x86", seconds, every, CEventLog::kLimit,
                CEventLog::kRemovalBlock);
    std::fflush(stdout);

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string savePath = std::string(temp) + "ludrow-soak.log";
    CountingClock clock;
    CReceiverDlg dialog(clock);
    dialog.m_logPath = savePath.c_str();
    int failures = 0;
    ui::DriveModal(
        receiver_test::kCaption,
        [&] {
            theApp.m_pMainWnd = &dialog;
            dialog.DoModal();
            theApp.m_pMainWnd = nullptr;
        },
        [&](HWND window) {
            int port = ui::FreePort();
            ui::SetItemText(window, IDC_LISTEN_PORT, std::to_string(port));
            ui::Click(window, IDC_START);
            if (!receiver_test::WaitForLogLines(window, 1)) {
                failures = Check(false, "started");
                return;
            }
            receiver_test::TestClient client;
            if (!client.Connect(port)) {
                failures = Check(false, "connected");
                return;
            }
            std::atomic<bool> stop{false};
            std::atomic<unsigned long long> sentBytes{0};
            std::thread sender([&] {
                for (unsigned long long k = 0; !stop; ++k) {
                    if (!client.Send(Block(k)))
                        return;
                    sentBytes += kBlock;
                }
            });

            std::printf("%8s %10s %10s %9s %9s %12s %9s\n", "seconds", "lines", "lines/s", "rss_MB", "in_list",
                        "removed", "answer_ms");
            std::printf("%8.1f %10lld %10s %9.1f %9d %12s %9s\n", 0.0, g_lines.load(), "-", MemoryMb(),
                        receiver_test::LogCount(window), "0", "-");
            std::fflush(stdout);
            auto begin = std::chrono::steady_clock::now();
            long long linesBefore = g_lines;
            double before = 0;
            DWORD slowestAnswer = 0;
            for (int report = 1; report * every <= seconds; ++report) {
                while (SecondsSince(begin) < report * every)
                    Sleep(50);
                // How soon the dialog answers a message, as it would a click.
                DWORD asked = GetTickCount();
                DWORD_PTR ignored = 0;
                bool answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored) != 0;
                DWORD answerMs = GetTickCount() - asked;
                if (answerMs > slowestAnswer)
                    slowestAnswer = answerMs;
                double now = SecondsSince(begin);
                long long lines = g_lines;
                std::string first = receiver_test::LogLine(window, 0);
                long long removed = 0;
                if (first.find(':') == std::string::npos)  // the note has no time
                    removed = std::atoll(first.c_str() + first.find_first_of("0123456789"));
                std::printf("%8.1f %10lld %10.0f %9.1f %9d %12lld %9s\n", now, lines,
                            (lines - linesBefore) / (now - before), MemoryMb(),
                            receiver_test::LogCount(window), removed,
                            answered ? std::to_string(answerMs).c_str() : "none");
                std::fflush(stdout);
                linesBefore = lines;
                before = now;
            }
            stop = true;
            sender.join();
            client.Close();
            double streamed = SecondsSince(begin);

            // The close line comes once every byte sent has been logged.
            ui::WaitUntil(
                [&] {
                    std::string last = receiver_test::LogLine(window, receiver_test::LogCount(window) - 1);
                    return last.find(receiver_test::kClosed) != std::string::npos;
                },
                120000);
            std::vector<std::string> lines = receiver_test::LogLinesOnWindowThread(window);
            unsigned long long total = sentBytes;
            std::printf("streamed %.0f s: %llu bytes, %lld lines logged, %.0f lines a second; slowest answer %lu ms\n",
                        streamed, total, g_lines.load(), g_lines / streamed, static_cast<unsigned long>(slowestAnswer));

            // The list: the note, the newest lines numbered in turn, the last
            // the close line; the data lines together the stream's end.
            long long removed = 0;
            bool noteFirst = !lines.empty() && lines[0].find(':') == std::string::npos &&
                             (removed = std::atoll(lines[0].c_str() + lines[0].find_first_of("0123456789"))) > 0;
            failures += Check(noteFirst && std::string(RemovedLinesNote(static_cast<int>(removed))) == lines[0],
                              ("the first line is the note: " + (lines.empty() ? "" : lines[0])).c_str());
            bool numbered = lines.size() > 2;
            std::string data;
            const std::string open = receiver_test::Data("");
            const std::string prefix = open.substr(0, open.size() - 1);  // 收到数据: [
            for (size_t n = 1; n < lines.size() && numbered; ++n) {
                long long number = 0;
                std::string text = TextAfterTime(lines[n], &number);
                numbered = number == removed + static_cast<long long>(n);
                if (n + 1 < lines.size()) {
                    numbered = numbered && text.compare(0, prefix.size(), prefix) == 0 && text.back() == ']';
                    data += text.substr(prefix.size(), text.size() - prefix.size() - 1);
                }
            }
            failures += Check(numbered, "numbered in turn from the first kept line");
            failures += Check(static_cast<int>(lines.size()) - 1 <= CEventLog::kLimit &&
                                  static_cast<long long>(removed + lines.size() - 1) == g_lines,
                              ("at most the limit kept, the rest counted: " + std::to_string(lines.size() - 1) +
                               " kept, " + std::to_string(removed) + " removed")
                                  .c_str());
            failures += Check(lines.size() > 1 && lines.back().find(receiver_test::kClosed) != std::string::npos,
                              "the last line is the close line");
            failures += Check(data.size() <= total && data == StreamBytes(total - data.size(), data.size()),
                              ("the data lines are the stream's last " + std::to_string(data.size()) + " bytes")
                                  .c_str());

            // Save log writes the list as it stands.
            ui::Click(window, IDC_SAVE_LOG);
            HWND box = receiver_test::WaitForMessageBox(GetCurrentProcessId());
            bool saved = box && receiver_test::Dismiss(box);
            std::string expected;
            for (const std::string& line : lines)
                expected += line + "\r\n";
            failures += Check(saved && receiver_test::ReadFileBytes(savePath) == expected,
                              "Save log wrote the list, the note first");
            std::printf("memory at the end, with the checks' copies of the list: rss %.1f MB\n", MemoryMb());
        });
    DeleteFileA(savePath.c_str());
    std::printf("%s\n", failures == 0 ? "all checks passed" : "SOME CHECKS FAILED");
    return failures == 0 ? 0 : 1;
}
