// The data link's cost per byte: building request frames and parsing a stream of frames.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "communication/hart/HartParser.h"
#include "communication/hart/HartRequestFrame.h"

namespace {

namespace hp = tarvel::communication_server::hart_protocol;
using tarvel::communication_server::hart_modem::buildRequestFrame;
using tarvel::communication_server::hart_modem::HartProtocolData;

// Byte i of the data is i * 7 kept to its low 8 bits, so byte 37 is 259 mod 256 = 3.
HartProtocolData request(int command, std::size_t dataSize) {
    HartProtocolData made;
    made.address = {0x26, 0x0A, 0x12, 0x34, 0x56};
    made.command = command;
    made.data.resize(dataSize);
    for (std::size_t i = 0; i < dataSize; ++i) made.data[i] = static_cast<std::uint8_t>(i * 7);
    return made;
}

void BM_BuildRequestFrame(benchmark::State& state) {
    // range(0) is the command and range(1) the data size, taken from the Args pairs below.
    const auto asked = request(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto frame = buildRequestFrame(asked, 5, 1, 0);
        // Frame lengths are summed over all iterations so SetBytesProcessed reports throughput per
        // byte.
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BuildRequestFrame)->Args({0, 0})->Args({3, 24})->Args({768, 253});

// A line of back-to-back answers, each ended by a gap as the listener reports it.
void BM_ParseStream(benchmark::State& state) {
    const auto dataSize = static_cast<std::size_t>(state.range(0));
    // The frame is built once, and each iteration feeds the same bytes to the one parser.
    std::vector<std::uint8_t> frame = buildRequestFrame(request(3, dataSize), 5, 1, 0);
    std::size_t frames = 0;
    std::size_t bytes = 0;
    hp::HartParser parser(5);
    for (auto _ : state) {
        for (const auto byte : frame) parser.process(hp::ByteEvent(byte));
        // After the last byte the parser must stand in CHECK_BYTE; any other state marks the run
        // as failed.
        if (parser.getState() != hp::HartParserState::CHECK_BYTE) state.SkipWithError("frame not parsed");
        auto message = parser.getMessage();
        benchmark::DoNotOptimize(message.data.data());
        parser.takeFrameBytes();
        // The gap event ends the frame as the listener reports it; the parser is reused, so the
        // next iteration starts from the state this leaves.
        parser.process(hp::GapTimeOutEvent{});
        ++frames;
        bytes += frame.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_ParseStream)->Arg(0)->Arg(24)->Arg(253);

}  // namespace
