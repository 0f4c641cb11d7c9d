// Text messages per second that the service dialog logs from a loopback
// sender, against a minimal receiver that does the same accept, read and
// close on WSAAsyncSelect and nothing else: the limit under this platform.
// Each message is sent with TcpSendString and waited for until its close has
// been handled before the next one goes. The three receivers take turns, in
// a random order, over kRounds rounds, each on a port and connections of its
// own; the figures compared are the medians.

#include "receiver/receiver_app.h"
#include "receiver/receiver_dialog.h"
#include "receiver/resource.h"
#include "receiver/tests/receiver_test_support.h"

#include "framework/sockets.h"
#include "ostrel/ostrel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMessages = 2000;
constexpr DWORD kWaitMs = 10000;
const char* const kText = "This is a tcp test.";

constexpr int kRounds = 5;

// Each round's figures.
std::vector<double> g_ludrowRates, g_ludrowUnpaintedRates, g_minimalRates;
std::vector<double> g_longestUndrawnMs;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

DWORD MillisecondsNow()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sends the messages one after another; each waits until `handled` says the
// receiver is done with it. The seconds taken, or a negative value when a
// wait ran out.
double SendAll(int port, HANDLE progress, const std::function<bool(int)>& handled)
{
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i) {
        if (TcpSendString("127.0.0.1", port, kText) != 1)
            return -1;
        while (!handled(i + 1))
            if (WaitForSingleObject(progress, kWaitMs) != WAIT_OBJECT_0)
                return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The dialog reads its clock once per line it adds: counting the readings
// tells the sender when a line has come without polling the list. The sender
// is woken only for the lines it waits for, each message's close line (the
// start line, then three per message), as the minimal receiver wakes it once
// per message.
std::atomic<int> g_ludrowLines{0};
HANDLE g_ludrowProgress = nullptr;

// The system's clock, signalling each text's first line: the log reads it
// once per line.
class SignallingClock : public CServiceClock {
public:
    LogTime TimeOfDay() override
    {
        if (++g_ludrowLines % 3 == 1)
            SetEvent(g_ludrowProgress);
        return CServiceClock::TimeOfDay();
    }
};

// With the log list hidden the same lines are added, but not painted: under
// Wine each repaint of the list's scroll bar costs milliseconds.
// With the log shown, how long lines waited undrawn is measured too.
void RunLudrowDialog(benchmark::State& state, bool logHidden, std::vector<double>& rates)
{
    double rate = 0;
    DWORD longestUndrawn = 0;
    double listMessagesPerText = 0;
    for (auto _ : state) {
        g_ludrowProgress = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_ludrowLines = 0;
        SignallingClock clock;
        CReceiverDlg dialog(clock);
        int port = ui::FreePort();
        double seconds = -1;
        std::string missing;
        ui::DriveModal(
            receiver_test::kCaption,
            [&] {
                theApp.m_pMainWnd = &dialog;
                dialog.DoModal();
                theApp.m_pMainWnd = nullptr;
            },
            [&](HWND window) {
                if (logHidden)
                    ShowWindow(GetDlgItem(window, IDC_LOG), SW_HIDE);
                receiver_test::DrawWatch watch(GetDlgItem(window, IDC_LOG), MillisecondsNow);
                ui::SetItemText(window, IDC_LISTEN_PORT, std::to_string(port));
                ui::Click(window, IDC_START);
                if (!receiver_test::WaitForLogLines(window, 1))
                    return;
                // Connection, data and close: three lines per message.
                seconds = SendAll(port, g_ludrowProgress, [](int sent) { return g_ludrowLines >= 1 + 3 * sent; });
                if (!receiver_test::WaitForLogLines(window, 1 + 3 * kMessages))
                    return;
                // The last lines are drawn once nothing more is queued.
                ui::WaitUntil([&] {
                    std::vector<receiver_test::DrawWatch::Draw> draws = watch.Draws();
                    return logHidden || (!draws.empty() && draws.back().lines == 1 + 3 * kMessages);
                });
                longestUndrawn = watch.LongestUndrawn();
                listMessagesPerText = static_cast<double>(watch.Messages()) / kMessages;
                std::vector<std::string> lines = receiver_test::LogLines(window);
                const std::string expected[] = {receiver_test::kConnected, receiver_test::Data(kText),
                                                receiver_test::kClosed};
                if (lines.size() != 1 + 3 * kMessages)
                    missing = std::to_string(lines.size()) + " lines";
                for (size_t n = 1; n < lines.size() && missing.empty(); ++n)
                    if (receiver_test::TextOfLine(lines[n], static_cast<int>(n + 1)) != expected[(n - 1) % 3])
                        missing = "line " + std::to_string(n + 1) + ": " + lines[n];
            });
        CloseHandle(g_ludrowProgress);
        if (seconds < 0 || !missing.empty()) {
            state.SkipWithError(seconds < 0 ? "a message was not logged in time" : missing.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        rate = kMessages / seconds;
    }
    rates.push_back(rate);
    state.counters["messages_per_s"] = rate;
    state.counters["list_messages_per_text"] = listMessagesPerText;
    if (!logHidden) {
        g_longestUndrawnMs.push_back(longestUndrawn);
        state.counters["longest_undrawn_ms"] = longestUndrawn;
    }
}

void LudrowDialog(benchmark::State& state)
{
    RunLudrowDialog(state, false, g_ludrowRates);
}

void LudrowDialogLogHidden(benchmark::State& state)
{
    RunLudrowDialog(state, true, g_ludrowUnpaintedRates);
}

// The same work with nothing around it: one hidden window, one connection
// slot, reads of 255 bytes, the rest read on close.
class MinimalReceiver {
public:
    static constexpr UINT kSocketMessage = WM_APP + 1;

    explicit MinimalReceiver(HANDLE progress) : m_progress(progress)
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &MinimalReceiver::WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"MinimalReceiver";
        RegisterClassW(&windowClass);
        m_window = CreateWindowW(L"MinimalReceiver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~MinimalReceiver()
    {
        if (m_peer != INVALID_SOCKET)
            closesocket(m_peer);
        if (m_listener != INVALID_SOCKET)
            closesocket(m_listener);
        DestroyWindow(m_window);
    }

    bool Listen(int port)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        return bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               listen(m_listener, 5) == 0 && WSAAsyncSelect(m_listener, m_window, kSocketMessage, FD_ACCEPT) == 0;
    }

    std::atomic<int> m_accepted{0}, m_reads{0}, m_closed{0};

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<MinimalReceiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != kSocketMessage || !self)
            return DefWindowProcW(window, message, wParam, lParam);
        self->OnSocket(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam));
        return 0;
    }

    void OnSocket(SOCKET socket, int event)
    {
        char buffer[256];
        if (event == FD_ACCEPT && socket == m_listener) {
            if (m_peer != INVALID_SOCKET)
                closesocket(m_peer);
            ++m_accepted;
            m_peer = accept(m_listener, nullptr, nullptr);
            WSAAsyncSelect(m_peer, m_window, kSocketMessage, FD_READ | FD_CLOSE);
        } else if (socket != m_peer) {
            return;  // a connection already closed
        } else if (event == FD_READ) {
            if (recv(m_peer, buffer, 255, 0) >= 0)
                ++m_reads;
        } else if (event == FD_CLOSE) {
            while (recv(m_peer, buffer, 255, 0) > 0)
                ++m_reads;
            closesocket(m_peer);
            m_peer = INVALID_SOCKET;
            ++m_closed;
            SetEvent(m_progress);
        }
    }

    HANDLE m_progress;
    HWND m_window = nullptr;
    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_peer = INVALID_SOCKET;
};

void MinimalAsyncSelectReceiver(benchmark::State& state)
{
    double rate = 0;
    for (auto _ : state) {
        HANDLE progress = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        double seconds = -1;
        {
            MinimalReceiver receiver(progress);
            int port = ui::FreePort();
            if (!receiver.Listen(port)) {
                state.SkipWithError("cannot listen");
                return;
            }
            DWORD uiThread = GetCurrentThreadId();
            std::thread sender([&] {
                seconds = SendAll(port, progress, [&](int sent) { return receiver.m_closed >= sent; });
                PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
            });
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
            sender.join();
            if (seconds >= 0 && (receiver.m_accepted != kMessages || receiver.m_closed != kMessages))
                seconds = -1;
        }
        CloseHandle(progress);
        if (seconds < 0) {
            state.SkipWithError("a message was not handled in time");
            return;
        }
        state.SetIterationTime(seconds);
        rate = kMessages / seconds;
    }
    g_minimalRates.push_back(rate);
    state.counters["messages_per_s"] = rate;
}

BENCHMARK(MinimalAsyncSelectReceiver)->UseManualTime()->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(LudrowDialog)->UseManualTime()->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(LudrowDialogLogHidden)->UseManualTime()->Iterations(1)->Repetitions(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    ui::GiveEachWaitTheLimit();  // it runs longer than one test
    // Taking turns at random unless told otherwise: one after the other, each
    // would pay for what the runs before it left (connections in TIME_WAIT, a
    // wineserver grown busier).
    std::vector<char*> arguments{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (!AfxSocketInit()) {
        std::fprintf(stderr, "the socket layer did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double minimal = Median(g_minimalRates);
    if (minimal > 0) {
        double shown = Median(g_ludrowRates), hidden = Median(g_ludrowUnpaintedRates);
        std::printf("medians of %zu rounds, %d messages each (texts per second): minimal receiver %.0f; Ludrow, log "
                    "shown %.0f (%.2f), log hidden %.0f (%.2f)\n",
                    g_minimalRates.size(), kMessages, minimal, shown, shown / minimal, hidden, hidden / minimal);
    }
    if (!g_longestUndrawnMs.empty())
        std::printf("longest stretch the shown log went undrawn: %.0f ms (median of the rounds' longest %.0f ms)\n",
                    *std::max_element(g_longestUndrawnMs.begin(), g_longestUndrawnMs.end()),
                    Median(g_longestUndrawnMs));
    return 0;
}
