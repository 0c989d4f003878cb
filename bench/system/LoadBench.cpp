// The web server under clients that hold its connections, each figure beside a baseline build
// (ZEF_BENCH_BASELINE, e.g. main) from the same run, printed as one table.
//
//   load       a well-behaved client (one ping every 200 ms, each on a new connection, for
//              ZEF_LOAD_SECONDS) beside each of: 128 and 500 "wait" calls of 60 s; 300 heads
//              without their body; 300 bodies trickled a byte a second; 200 clients that do not
//              read an 8 MiB reply (readSettings); 2,300 connections that send nothing; 2,000,
//              2,300 and 7,000 heads trickled a line every 3 s; 2,200 connections that sent one
//              "G"; 1,100 "wait" calls of 60 s sent anew as they end (all but the 128 and 500
//              waits opened anew as the server closes them): the share of pings answered, their
//              median and maximum; and beside 2,000 trickled heads, 5 writeSettings of 50 KB
//              one after another: their median and maximum time
//   transfers  a 50 MB file of the app folder read at 500 KB/s and a 30 MB putDDFile sent at
//              2 MB/s (curl --limit-rate): bytes moved, seconds, curl's exit code; a 40 MiB
//              putDDFile beside a client that declares a 64 MiB body and sends 512 bytes a second:
//              its time to the reply, and readSettings of a 2 MiB section meanwhile
//   memory     peak resident memory (VmHWM) with 16 bodies of 63 MiB at once, for each shape:
//              1M short strings (a ping's params), a putDDFile, a writeSettings of 1M values that
//              the settings store refuses; with 1,024 pings of 1 MiB at once (params of zeros as
//              an array and as a string) and 512 of 1 MiB of small keys; and the replies they got
//   ping       ping/s from 1 and from 16 client threads, each on a connection of its own, with
//              nothing else going on: the median of ZEF_BENCH_ROUNDS (default 5) runs of 3 s, the
//              two servers alternating
//   stop       with 128 clients holding readSettings of a 40 MiB section (ZEF_BENCH_SECTION_MIB)
//              without reading: "terminate" to its reply and to the end of the process, and
//              "reload" to the first ping the next pass answers
//
// Usage: load_bench [zefserver]   (default: beside this program)
// Environment: ZEF_BENCH_BASELINE (the other build), ZEF_BENCH_ONLY=load|transfers|memory|ping|stop,
//              ZEF_LOAD_SECONDS (default 10), ZEF_BENCH_SECTION_MIB (default 40), ZEF_BENCH_KEEP keeps
//              the servers' folders.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Adversaries.h"
#include "helpers/Base64.h"
#include "PingLoad.h"
#include "Processes.h"
#include "support/FreshFolder.h"
#include "support/RemoveTree.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::bench;
using nlohmann::json;

struct Row {
    std::string figure;
    std::string goal;
    std::string baseline;
    std::string measured;
};

void printTable(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> lines = {{"figure", "goal", "baseline", "zefserver"}};
    for (const auto& r : rows) lines.push_back({r.figure, r.goal, r.baseline, r.measured});
    std::vector<std::size_t> width(4, 0);
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
    }
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) text += fmt::format(i == 0 ? "{:<{}}" : "  {:>{}}", line[i], width[i]);
        std::puts(text.c_str());
    }
    std::fflush(stdout);
}

int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

std::string rpcText(const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"method", method}, {"id", 1}, {"params", params}}.dump();
}

std::string httpPost(const std::string& body) {
    return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// Writes a settings section of `bytes` characters.
void writeSection(int port, const std::string& section, std::size_t bytes) {
    const auto reply = tarvel::test::postRpc(port, rpcText("writeSettings", {{"section", section}, {"settings", std::string(bytes, 's')}}));
    if (reply.body.find("\"result\"") == std::string::npos) throw std::runtime_error("writeSettings: " + reply.body);
}

struct Program {
    const char* label;
    fs::path path;
};

// ---- load

struct LoadCase {
    std::string name;
    int count;
    std::function<AdversaryKind(int port)> kind;  ///< given the port, once the server serves
};

std::string pingFigures(const PingFigures& f) {
    if (f.answered == 0) return fmt::format("0/{} answered", f.sent);
    return fmt::format("{:.0f}% answered, median {:.0f} ms, max {:.0f} ms", 100.0 * f.answered / f.sent, f.medianMillis,
                       f.maxMillis);
}

PingFigures underLoad(const Program& program, const fs::path& work, const LoadCase& c, std::chrono::seconds span) {
    Server server(program.path, true, work / program.label);
    const auto kind = c.kind(server.port);
    Adversaries adversaries(server.port, c.count, kind);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // every one opened and taken up or waiting
    return pingEvery200ms(server.port, span);
}

void load(const std::vector<Program>& programs, const fs::path& work, std::vector<Row>& rows) {
    const std::chrono::seconds span(environmentNumber("ZEF_LOAD_SECONDS", 10));
    const auto wait = [](int) {
        return AdversaryKind{httpPost(rpcText("wait", {{"delay", 60000}})), "", std::chrono::milliseconds(1000), false};
    };
    const std::string bodyless = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n";
    const auto slowHead = [](int) {
        return AdversaryKind{"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Slow: 1\r\n", std::chrono::milliseconds(3000)};
    };
    const std::vector<LoadCase> cases = {
        {"128 \"wait\" calls of 60 s", 128, wait},
        {"500 \"wait\" calls of 60 s", 500, wait},
        {"300 heads without their body", 300, [&](int) { return AdversaryKind{bodyless, "", std::chrono::milliseconds(1000)}; }},
        {"300 bodies trickled a byte a second", 300,
         [&](int) { return AdversaryKind{bodyless + "{", " ", std::chrono::milliseconds(1000)}; }},
        {"200 clients not reading an 8 MiB reply", 200,
         [](int port) {
             writeSection(port, "large", 8u << 20);
             return AdversaryKind{httpPost(rpcText("readSettings", {{"section", "large"}})), "", std::chrono::milliseconds(1000)};
         }},
        {"2,300 connections sending nothing", 2300, [](int) { return AdversaryKind{"", "", std::chrono::milliseconds(1000)}; }},
        {"2,000 heads trickled a line every 3 s", 2000, slowHead},
        {"2,300 heads trickled a line every 3 s", 2300, slowHead},
        {"7,000 heads trickled a line every 3 s", 7000, slowHead},
        {"2,200 connections that sent one \"G\"", 2200, [](int) { return AdversaryKind{"G", "", std::chrono::milliseconds(1000)}; }},
        {"1,100 \"wait\" calls of 60 s, sent anew as they end", 1100,
         [](int) { return AdversaryKind{httpPost(rpcText("wait", {{"delay", 60000}})), "", std::chrono::milliseconds(1000)}; }},
    };
    for (const auto& c : cases) {
        Row row{"pings beside " + c.name, "100%, max <= 1000 ms", "-", "-"};
        for (const auto& program : programs) {
            const auto figures = underLoad(program, work, c, span);
            (program.label == std::string("zef") ? row.measured : row.baseline) = pingFigures(figures);
        }
        rows.push_back(row);
        printTable({rows.back()});
    }
    // A request larger than what a first look at a connection takes in, sent whole at once.
    Row write{"5 writeSettings of 50 KB beside 2,000 trickled heads: answered, median, max ms", "<= 1000 ms", "-", "-"};
    const auto request = rpcText("writeSettings", {{"section", "bench"}, {"settings", std::string(50000, 'w')}});
    for (const auto& program : programs) {
        Server server(program.path, true, work / program.label);
        Adversaries adversaries(server.port, 2000, slowHead(server.port));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto sent = Clock::now();
            const auto reply = tarvel::test::postRpc(server.port, request, std::chrono::seconds(200));
            if (reply.kind == tarvel::test::RpcOutcome::ANSWERED && reply.body.find("\"result\"") != std::string::npos) {
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
        }
        std::sort(times.begin(), times.end());
        (program.label == std::string("zef") ? write.measured : write.baseline) =
            times.empty() ? "0/5 answered"
                          : fmt::format("{}/5, median {:.0f}, max {:.0f}", times.size(), times[times.size() / 2], times.back());
    }
    rows.push_back(write);
    printTable({write});
}

// ---- transfers

struct Curl {
    int exit = -1;
    double seconds = 0;
    std::string output;
};

Curl curl(const std::vector<std::string>& arguments) {
    const auto start = Clock::now();
    tarvel::test::ServerProcess process("/usr/bin/curl", arguments, {});
    Curl result;
    result.exit = process.exitCode(std::chrono::seconds(600));
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.output = process.text();
    return result;
}

std::string randomBytes(std::size_t size) {
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

json ddFile(const std::string& content, int ddRevision) {
    return {{"ddFileInfo",
             {{"protocolType", "HART"}, {"manufacturerId", 0x1234}, {"deviceType", 1}, {"deviceRevision", 1}, {"ddRevision", ddRevision}}},
            {"ddFileContentBase64", tarvel::helpers::base64Encode(content, false)}};
}

void transfers(const std::vector<Program>& programs, const fs::path& work, std::vector<Row>& rows) {
    constexpr std::size_t kFile = 50'000'000;
    constexpr std::size_t kUpload = 30'000'000;
    const auto upload = work / "upload.json";
    fs::create_directories(work);
    std::ofstream(upload, std::ios::binary) << rpcText("putDDFile", {{"ddFile", ddFile(randomBytes(kUpload * 3 / 4), 1)}});
    Row download{"50 MB file read at 500 KB/s: bytes, s, curl exit", "complete", "-", "-"};
    Row put{fmt::format("{} MB putDDFile sent at 2 MB/s: reply, s, curl exit", fs::file_size(upload) / 1000000), "complete",
            "-", "-"};
    for (const auto& program : programs) {
        Server server(program.path, true, work / program.label);
        {
            std::ofstream file(work / program.label / "Html" / "large.bin", std::ios::binary);
            file << std::string(kFile, 'f');
        }
        const auto url = fmt::format("http://127.0.0.1:{}", server.port);
        const auto got = curl({"-s", "-o", "/dev/null", "-w", "%{size_download}", "--limit-rate", "500K", url + "/large.bin"});
        const auto sent = curl({"-s", "--limit-rate", "2M", "--data-binary", "@" + upload.string(), url + "/rpc"});
        auto& d = program.label == std::string("zef") ? download.measured : download.baseline;
        auto& p = program.label == std::string("zef") ? put.measured : put.baseline;
        d = fmt::format("{}, {:.1f} s, exit {}", got.output, got.seconds, got.exit);
        p = fmt::format("{}, {:.1f} s, exit {}", sent.output.empty() ? "no reply" : sent.output.substr(0, 50), sent.seconds,
                        sent.exit);
        tarvel::test::postRpc(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})");
        server.processOf().waitForExit(std::chrono::seconds(30));
    }
    rows.push_back(download);
    rows.push_back(put);
    printTable({download, put});

    // One client declares the largest body and sends 512 bytes a second, from before the upload on.
    const auto bigUpload = work / "upload40.json";
    std::ofstream(bigUpload, std::ios::binary) << rpcText("putDDFile", {{"ddFile", ddFile(randomBytes((40u << 20) * 3 / 4), 2)}});
    Row beside{"40 MiB putDDFile beside a 64 MiB body sent at 512 B/s: reply, s", "within seconds", "-", "-"};
    Row reads{"  readSettings of 2 MiB meanwhile (one a second): answered 200 with a result", "all", "-", "-"};
    for (const auto& program : programs) {
        Server server(program.path, true, work / program.label);
        writeSection(server.port, "twoMiB", 2u << 20);
        const std::string slowHead = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(64u << 20) + "\r\n\r\n";
        Adversaries slow(server.port, 1, AdversaryKind{slowHead, std::string(512, ' '), std::chrono::milliseconds(1000), false});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::atomic<bool> uploading{true};
        auto reader = std::async(std::launch::async, [&] {
            int answered = 0;
            int sent = 0;
            while (uploading) {
                ++sent;
                const auto reply = tarvel::test::postRpc(server.port, rpcText("readSettings", {{"section", "twoMiB"}}), std::chrono::seconds(60));
                if (reply.kind == tarvel::test::RpcOutcome::ANSWERED && reply.status == 200 && reply.body.find("\"result\"") != std::string::npos) ++answered;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return fmt::format("{}/{}", answered, sent);
        });
        const auto url = fmt::format("http://127.0.0.1:{}", server.port);
        const auto sent = curl({"-s", "--max-time", "300", "--data-binary", "@" + bigUpload.string(), url + "/rpc"});
        uploading = false;
        (program.label == std::string("zef") ? beside.measured : beside.baseline) =
            fmt::format("{}, {:.1f} s", sent.output.empty() ? "no reply" : sent.output.substr(0, 40), sent.seconds);
        (program.label == std::string("zef") ? reads.measured : reads.baseline) = reader.get();
    }
    rows.push_back(beside);
    rows.push_back(reads);
    printTable({beside, reads});
}

// ---- memory

std::string manyStrings(const std::string& method, const std::string& paramsPrefix, const std::string& paramsSuffix) {
    // 1,040,000 strings of 60 characters: 63 MiB, under 2^20 values.
    std::string body = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":1,"params":)" + paramsPrefix + "[";
    const std::string item = '"' + std::string(60, 'v') + '"';
    body.reserve(66u << 20);
    for (int i = 0; i < 1040000; ++i) {
        if (i > 0) body += ',';
        body += item;
    }
    return body + "]" + paramsSuffix + "}";
}

// 1 MiB of params that parse to many small values.
std::string zerosArray() {
    std::string params = "[0";
    while (params.size() < (1u << 20)) params += ",0";
    return R"({"jsonrpc":"2.0","method":"ping","id":1,"params":)" + params + "]}";
}

std::string smallKeys() {
    std::string params = "{";
    for (int i = 0; params.size() < (1u << 20); ++i) params += fmt::format("\"k{}\":0,", i);
    params.back() = '}';
    return R"({"jsonrpc":"2.0","method":"ping","id":1,"params":)" + params + "}";
}

void memory(const std::vector<Program>& programs, const fs::path& work, std::vector<Row>& rows) {
    struct Shape {
        const char* name;
        std::string body;
        int count = 16;
    };
    std::vector<Shape> shapes;
    shapes.push_back({"1M short strings", manyStrings("ping", "", "")});
    shapes.push_back({"putDDFile", rpcText("putDDFile", {{"ddFile", ddFile(randomBytes((63u << 20) * 3 / 4 - 400), 1)}})});
    shapes.push_back({"writeSettings of 1M values (refused)", manyStrings("writeSettings", R"({"section":"big","settings":)", "}")});
    shapes.push_back({"ping, params [0,0,...]", zerosArray(), 1024});
    shapes.push_back({"ping, params \"000...\"", rpcText("ping", std::string(1u << 20, '0')), 1024});
    shapes.push_back({"ping, params of small keys", smallKeys(), 512});
    for (const auto& shape : shapes) {
        Row row{fmt::format("peak RSS, {} bodies of {:.1f} MiB at once, {}: MiB, s, replies", shape.count,
                            shape.body.size() / 1048576.0, shape.name),
                "<= 572 (600 MB)", "-", "-"};
        for (const auto& program : programs) {
            Server server(program.path, true, work / program.label);
            std::vector<std::future<std::string>> clients;
            const auto start = Clock::now();
            for (int i = 0; i < shape.count; ++i) {
                clients.push_back(std::async(std::launch::async, [&] {
                    const auto reply = tarvel::test::postRpc(server.port, shape.body, std::chrono::seconds(300));
                    if (reply.kind != tarvel::test::RpcOutcome::ANSWERED) return std::string("none");
                    if (reply.status != 200) return std::to_string(reply.status);
                    const auto value = json::parse(reply.body, nullptr, false);
                    if (value.contains("error")) return std::to_string(value["error"].value("code", 0));
                    return std::string("result");
                }));
            }
            std::map<std::string, int> outcomes;
            for (auto& client : clients) ++outcomes[client.get()];
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::string replies;
            for (const auto& [what, n] : outcomes) replies += fmt::format("{}{}x{}", replies.empty() ? "" : " ", n, what);
            (program.label == std::string("zef") ? row.measured : row.baseline) =
                fmt::format("{:.0f}, {:.1f} s, {}", peakResidentMiB(server.pid()), seconds, replies);
            tarvel::test::postRpc(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})");
            server.processOf().waitForExit(std::chrono::seconds(60));
        }
        rows.push_back(row);
        printTable({row});
    }
}

// ---- ping

void pingRates(const std::vector<Program>& programs, const fs::path& work, std::vector<Row>& rows) {
    const int rounds = environmentNumber("ZEF_BENCH_ROUNDS", 5);
    std::map<std::string, std::map<int, std::vector<double>>> rates;  // by program, by threads
    for (int round = 0; round < rounds; ++round) {
        for (const auto& program : programs) {
            Server server(program.path, true, work / program.label);
            for (const int threads : {1, 16}) rates[program.label][threads].push_back(pingRate(server.port, threads, 3).perSecond);
            tarvel::test::postRpc(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})");
            server.processOf().waitForExit(std::chrono::seconds(30));
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (const int threads : {1, 16}) {
        Row row{fmt::format("ping/s, {} client thread{}", threads, threads > 1 ? "s" : ""), ">= baseline", "-", "-"};
        const double zef = median(rates["zef"][threads]);
        row.measured = fmt::format("{:.0f}", zef);
        if (rates.count("base") != 0) {
            const double base = median(rates["base"][threads]);
            row.baseline = fmt::format("{:.0f}", base);
            row.measured += fmt::format(" ({:.2f}x)", zef / base);
        }
        rows.push_back(row);
        printTable({row});
    }
}

// ---- stop

std::string millis(std::optional<double> value, const char* beyond) {
    return value ? fmt::format("{:.0f}", *value) : beyond;
}

void stop(const std::vector<Program>& programs, const fs::path& work, std::vector<Row>& rows) {
    const int sectionMiB = environmentNumber("ZEF_BENCH_SECTION_MIB", 40);
    Row toReply{fmt::format("terminate to its reply with 128 readSettings of {} MiB not read, ms", sectionMiB), "", "-", "-"};
    Row toExit{"  its reply to the end of the process, ms", "<= 2000", "-", "-"};
    Row reload{"reload to the next pass's first ping answered, ms", "<= 2000", "-", "-"};
    for (const auto& program : programs) {
        const bool zef = program.label == std::string("zef");
        for (const bool terminating : {true, false}) {
            Server server(program.path, true, work / program.label);
            writeSection(server.port, "large", static_cast<std::size_t>(sectionMiB) << 20);
            std::optional<Adversaries> holders;
            holders.emplace(server.port, 128,
                            AdversaryKind{httpPost(rpcText("readSettings", {{"section", "large"}})), "",
                                          std::chrono::milliseconds(1000), false});
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const auto sent = Clock::now();
            const auto reply = tarvel::test::postRpc(server.port, rpcText(terminating ? "terminate" : "reload", nullptr),
                                                     std::chrono::seconds(60));
            const auto replied = Clock::now();
            const auto since = [](Clock::time_point from) {
                return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
            };
            if (terminating) {
                (zef ? toReply.measured : toReply.baseline) =
                    reply.kind == tarvel::test::RpcOutcome::ANSWERED ? fmt::format("{:.0f}", std::chrono::duration<double, std::milli>(replied - sent).count()) : "no reply";
                const auto exited = server.processOf().waitForExit(std::chrono::seconds(60));
                (zef ? toExit.measured : toExit.baseline) = millis(exited ? std::optional<double>(since(replied)) : std::nullopt, "> 60000");
            } else {
                const int next = server.processOf().runningPort(2, std::chrono::seconds(60));
                std::optional<double> served;
                while (next > 0 && since(sent) < 60000) {
                    if (ping(next)) {
                        served = since(sent);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                (zef ? reload.measured : reload.baseline) = millis(served, "> 60000");
                holders.reset();
                if (next > 0) tarvel::test::postRpc(next, R"({"jsonrpc":"2.0","method":"terminate","id":1})");
                server.processOf().waitForExit(std::chrono::seconds(120));
            }
        }
    }
    rows.insert(rows.end(), {toReply, toExit, reload});
    printTable({toReply, toExit, reload});
}

}  // namespace

int main(int argc, char** argv) {
    const auto here = fs::canonical("/proc/self/exe").parent_path();
    std::vector<Program> programs;
    if (const char* baseline = std::getenv("ZEF_BENCH_BASELINE")) programs.push_back({"base", baseline});
    programs.push_back({"zef", argc > 1 ? fs::path(argv[1]) : here.parent_path() / "zefserver"});
    const auto work = tarvel::test::freshFolder(fs::temp_directory_path(), "zef-load-bench-");
    std::vector<Row> rows;
    int status = 0;
    try {
        std::printf("load_bench: %s against %s; load average %s\n", programs.back().path.c_str(),
                    programs.size() > 1 ? programs.front().path.c_str() : "no baseline", loadAverage().c_str());
        const char* only = std::getenv("ZEF_BENCH_ONLY");
        const auto part = [only](const char* name) { return only == nullptr || std::string(only) == name; };
        if (part("load")) load(programs, work, rows);
        if (part("transfers")) transfers(programs, work, rows);
        if (part("memory")) memory(programs, work, rows);
        if (part("ping")) pingRates(programs, work, rows);
        if (part("stop")) stop(programs, work, rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load_bench: %s\n", e.what());
        status = 1;
    }
    std::puts("");
    printTable(rows);
    std::printf("load average after: %s\n", loadAverage().c_str());
    if (std::getenv("ZEF_BENCH_KEEP") == nullptr) {
        try {
            tarvel::test::removeTree(work);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "left behind: %s\n", e.what());
        }
    }
    return status;
}
