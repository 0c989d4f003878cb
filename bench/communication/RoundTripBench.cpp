// What one request costs in an event loop: a syncRequest, a task posted onto the loop and
// answered there while the requester waits on its future, and a whole request of the
// communication server (parse, queue, channel manager, answer).

#include <benchmark/benchmark.h>

#include <functional>

#include <boost/asio/post.hpp>

#include "base/Loggers.h"
#include "communication/AsioServer.h"
#include "communication/ChannelManager.h"
#include "communication/ChannelTasks.h"
#include "communication/CommunicationServer.h"

namespace {

namespace comm = tarvel::communication_server;

class Loop final : public comm::AsioServer {
public:
    Loop() : AsioServer("bench") {}
    ~Loop() override { stop(); }
    template <typename Handler>
    void post(Handler&& handler) {
        boost::asio::post(ioContext, std::forward<Handler>(handler));
    }
};

// The loops' start and stop lines would interleave with the results.
const bool quiet = [] {
    tarvel::zef_server::loggers::commManager()->set_level(spdlog::level::off);
    return true;
}();

void syncRequestRoundTrip(benchmark::State& state) {
    Loop loop;
    const std::function<void()> request = [] {};
    for (auto _ : state) benchmark::DoNotOptimize(loop.syncRequest(request));
}
BENCHMARK(syncRequestRoundTrip);

void taskPostToResult(benchmark::State& state) {
    Loop loop;
    for (auto _ : state) {
        std::shared_ptr<comm::TaskBase> task = comm::OpenChannelTask::create(R"({"channelId":0})");
        auto future = task->getFuture();
        loop.post([task] { task->setResult(R"({"value":null})"); });
        benchmark::DoNotOptimize(future.get());
    }
}
BENCHMARK(taskPostToResult);

void sendTaskParse(benchmark::State& state) {
    const std::string params =
        R"({"channelId":3,"protocolData":{"address":"2602C3D4E5","command":1,"data":"","expansion":"",)"
        R"("masterAddress":"PRIMARY","burstMode":false}})";
    for (auto _ : state) {
        auto task = comm::SendChannelTask::create(params);
        benchmark::DoNotOptimize(task->parse());
    }
}
BENCHMARK(sendTaskParse);

void serverRequestToAnswer(benchmark::State& state) {
    comm::CommunicationServer server;
    // No channel is held: the channel manager itself answers "Channel id does not exist".
    for (auto _ : state) benchmark::DoNotOptimize(server.closeChannelAsync(R"({"channelId":0})").get());
}
BENCHMARK(serverRequestToAnswer);

}  // namespace

namespace tarvel::communication_server {
// No channel type can be made here; the requests above never reach a channel.
const ChannelManager::ChannelFactories ChannelManager::channelFactories = {};
}  // namespace tarvel::communication_server
