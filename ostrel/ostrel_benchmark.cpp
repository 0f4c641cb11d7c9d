// Cost of one text message over loopback, from TcpSendString's call to its
// return, with a receiver on another thread taking every connection.
#include "ostrel.h"

#include "loopback_listener.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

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
