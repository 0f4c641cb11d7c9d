// Cost of one text message over loopback, from TcpSendString's call to its
// return, with a receiver on another thread taking every connection.
#include "ostrel.h"

#include "platform_sockets.h"
#include "tests/support/loopback_listener.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#  include <winsock2.h>
#else
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace {

class LoopbackSink {
public:
    LoopbackSink() : listener_(0, 512), reader_([this] { Drain(); }) {}
    ~LoopbackSink()
    {
        stop_ = true;
        reader_.join();
    }
    bool listening() const { return listener_.listening(); }
    int port() const { return listener_.port(); }

private:
    void Drain()
    {
        std::string bytes;
        while (!stop_)
            listener_.ReceiveMessage(&bytes, 50);
    }

    ostrel_test::LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

void Send(benchmark::State& state, const char* host)
{
    LoopbackSink sink;
    if (!sink.listening()) {
        state.SkipWithError("no loopback listener");
        return;
    }
    const std::string text(static_cast<std::size_t>(state.range(0)), 't');
    for (auto _ : state) {
        if (TcpSendString(host, sink.port(), text.c_str()) != 1) {
            state.SkipWithError("TcpSendString answered 0");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() + 1));
}

void BM_TcpSendString_DottedQuad(benchmark::State& state) { Send(state, "127.0.0.1"); }
void BM_TcpSendString_Localhost(benchmark::State& state) { Send(state, "localhost"); }

BENCHMARK(BM_TcpSendString_DottedQuad)->Arg(0)->Arg(19)->Arg(255)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_TcpSendString_Localhost)->Arg(19)->UseRealTime();

// The limit: the same connect, send and close written out here, with the
// socket layer started once and the address made once. With the layer's
// connect, made without blocking and waited for within its bound, the
// difference is what that bound costs.
void RawConnectSendClose(benchmark::State& state, bool layersConnect)
{
    LoopbackSink sink;
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 0), &data);
#endif
    ostrel::PlatformSockets layer;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(sink.port()));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    const std::string text(static_cast<std::size_t>(state.range(0)), 't');
    const int length = static_cast<int>(text.size() + 1);
    for (auto _ : state) {
        auto handle = socket(AF_INET, SOCK_STREAM, 0);
        bool connected = layersConnect
            ? layer.Connect(static_cast<ostrel::SocketHandle>(handle), address) == 0
            : connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        bool sent = connected &&
#ifdef _WIN32
                    send(handle, text.c_str(), length, 0) == length;
        closesocket(handle);
#else
                    send(handle, text.c_str(), length, MSG_NOSIGNAL) == length;
        close(handle);
#endif
        if (!sent) {
            state.SkipWithError("raw send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawConnectSendClose(benchmark::State& state) { RawConnectSendClose(state, false); }
void BM_RawConnectSendClose_LayersConnect(benchmark::State& state) { RawConnectSendClose(state, true); }
BENCHMARK(BM_RawConnectSendClose)->Arg(19)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_RawConnectSendClose_LayersConnect)->Arg(19)->UseRealTime();

// Refused connections: the path a user meets when no receiver runs.
void BM_TcpSendString_Refused(benchmark::State& state)
{
    const int port = ostrel_test::UnusedLoopbackPort();
    for (auto _ : state)
        benchmark::DoNotOptimize(TcpSendString("127.0.0.1", port, "nobody"));
}
BENCHMARK(BM_TcpSendString_Refused)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
