// The web server under floods, beside the build before it (ZEF_BENCH_BASELINE, e.g. main) and
// nginx, from the same run:
//
//   rates      requests a second through wrk (RateTable.h), beside bare Beast (bare_http_server)
//              too: ping and GET of a 2 KB file, kept alive and a connection each, 1, 16 and 256
//              connections, with the server's minor page faults per GET; with the server on cores
//              of its own and again on two cores; on two cores also GET of 100 KB and 50 MB
//              files beside nginx (a worker a core, no access log, sendfile); then the memory of
//              10,000 idle kept-alive connections after one GET each beside bare Beast
//              (ZEF_BENCH_ONLY=idle alone). Not in a run of every part: ZEF_BENCH_ONLY=rates
//   flood      the flood table (FloodTable.h): each flood against each build afresh, with honest
//              clients beside it; `load_bench rows` lists the rows and their keys
//   transfers  a 50 MB file of the app folder read at 500 KB/s and a 30 MB putDDFile sent at
//              2 MB/s (curl --limit-rate): bytes moved, seconds, curl's exit code; a 40 MiB
//              putDDFile beside a client that declares a 64 MiB body and sends 512 bytes a second:
//              its time to the reply, and readSettings of a 2 MiB section meanwhile
//   memory     peak resident memory (VmHWM) with 16 bodies of 63 MiB at once, for each shape:
//              1M short strings (a ping's params), a putDDFile, a writeSettings of 1M values that
//              the settings store refuses; with 1,024 pings of 1 MiB at once (params of zeros as
//              an array and as a string) and 512 of 1 MiB of small keys; and the replies they got
//   ping       requests a second from 1 and from 16 client threads, each request on a connection
//              of its own and each thread's on one kept-alive connection, with nothing else going
//              on: "ping" for zefserver, a GET of a 2 KB file for nginx; the median of
//              ZEF_BENCH_ROUNDS (default 5) runs of 3 s, the servers alternating
//   stop       with 128 clients holding readSettings of a 40 MiB section (ZEF_BENCH_SECTION_MIB)
//              without reading: "terminate" to its reply and to the end of the process, and
//              "reload" to the first ping the next pass answers
//
// Usage: load_bench [zefserver | none] | load_bench rows
//        (default: the zefserver beside this program's folder; "none": the build before and nginx only)
// Environment: ZEF_BENCH_BASELINE (the build before, or several as label=path,label=path), ZEF_BENCH_NGINX=0 leaves nginx out (else it is
//              installed with apt-get when missing), ZEF_BENCH_ONLY=flood|transfers|memory|ping|stop|rates,
//              for the rates ZEF_BENCH_ROUNDS (default 3), ZEF_BENCH_SECONDS (a run, default 4),
//              ZEF_BENCH_SERVER_CORES and ZEF_BENCH_CLIENT_CORES (taskset lists; default the first
//              and the second half of the machine's cores),
//              ZEF_BENCH_LOADS=part|part (rate rows whose name holds one), ZEF_BENCH_IDLE (idle
//              connections, default 10000),
//              ZEF_BENCH_ROWS=key,key (flood rows whose key holds one of the words),
//              ZEF_LOAD_SECONDS (the honest clients' least time a row, default 6),
//              ZEF_BENCH_SECTION_MIB (default 40), ZEF_BENCH_KEEP keeps the servers' folders.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Flood.h"
#include "FloodTable.h"
#include "helpers/Base64.h"
#include "IdleConnections.h"
#include "Nginx.h"
#include "PingLoad.h"
#include "Processes.h"
#include "RateTable.h"
#include "Requests.h"
#include "support/FreshFolder.h"
#include "Targets.h"
#include "Wrk.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::bench;
using nlohmann::json;

/// A figure with a value per build (by label).
struct Row {
    std::string figure;
    std::string goal;
    std::map<std::string, std::string> values;
};

void printTable(const std::vector<Build>& builds, const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> lines = {{"figure", "goal"}};
    for (const auto& build : builds) lines.front().push_back(build.label);
    for (const auto& r : rows) {
        lines.push_back({r.figure, r.goal});
        for (const auto& build : builds) lines.back().push_back(r.values.count(build.label) != 0 ? r.values.at(build.label) : "-");
    }
    std::vector<std::size_t> width(lines.front().size(), 0);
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

std::optional<HttpReply> call(int port, const std::string& body, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    return exchange(port, rpcRequest(port, body, true), timeout);
}

void terminate(Server& server) {
    call(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})", std::chrono::seconds(60));
    server.processOf().waitForExit(std::chrono::seconds(60));
}

std::vector<Build> zefBuilds(const std::vector<Build>& builds) {
    std::vector<Build> zef;
    std::copy_if(builds.begin(), builds.end(), std::back_inserter(zef), [](const Build& b) { return !b.nginx; });
    return zef;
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

void transfers(const std::vector<Build>& builds, const fs::path& work, std::vector<Row>& rows) {
    constexpr std::size_t kFile = 50'000'000;
    constexpr std::size_t kUpload = 30'000'000;
    const auto upload = work / "upload.json";
    fs::create_directories(work);
    std::ofstream(upload, std::ios::binary) << rpcText("putDDFile", {{"ddFile", ddFile(randomBytes(kUpload * 3 / 4), 1)}});
    Row download{"50 MB file read at 500 KB/s: bytes, s, curl exit", "complete", {}};
    Row put{fmt::format("{} MB putDDFile sent at 2 MB/s: reply, s, curl exit", fs::file_size(upload) / 1000000), "complete", {}};
    for (const auto& build : builds) {
        Server server(build.program, true, work / build.label);
        {
            std::ofstream file(work / build.label / "Html" / "large.bin", std::ios::binary);
            file << std::string(kFile, 'f');
        }
        const auto url = fmt::format("http://127.0.0.1:{}", server.port);
        const auto got = curl({"-s", "-o", "/dev/null", "-w", "%{size_download}", "--limit-rate", "500K", url + "/large.bin"});
        const auto sent = curl({"-s", "--limit-rate", "2M", "--data-binary", "@" + upload.string(), url + "/rpc"});
        download.values[build.label] = fmt::format("{}, {:.1f} s, exit {}", got.output, got.seconds, got.exit);
        put.values[build.label] = fmt::format("{}, {:.1f} s, exit {}", sent.output.empty() ? "no reply" : sent.output.substr(0, 50),
                                              sent.seconds, sent.exit);
        terminate(server);
    }
    rows.push_back(download);
    rows.push_back(put);
    printTable(builds, {download, put});

    // One client declares the largest body and sends 512 bytes a second, from before the upload on.
    const auto bigUpload = work / "upload40.json";
    std::ofstream(bigUpload, std::ios::binary) << rpcText("putDDFile", {{"ddFile", ddFile(randomBytes((40u << 20) * 3 / 4), 2)}});
    Row beside{"40 MiB putDDFile beside a 64 MiB body sent at 512 B/s: reply, s", "within seconds", {}};
    Row reads{"  readSettings of 2 MiB meanwhile (one a second): answered 200 with a result", "all", {}};
    for (const auto& build : builds) {
        Server server(build.program, true, work / build.label);
        writeSection(server.port, "twoMiB", 2u << 20);
        auto slowKind = sendOnce(postHead(server.port, 64u << 20), false);
        slowKind.trickle = std::string(512, ' ');
        Flood slow(server.port, 1, slowKind);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::atomic<bool> uploading{true};
        auto reader = std::async(std::launch::async, [&] {
            int answered = 0;
            int sent = 0;
            while (uploading) {
                ++sent;
                if (hasResult(call(server.port, rpcText("readSettings", {{"section", "twoMiB"}}), std::chrono::seconds(60)))) ++answered;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return fmt::format("{}/{}", answered, sent);
        });
        const auto url = fmt::format("http://127.0.0.1:{}", server.port);
        const auto sent = curl({"-s", "--max-time", "300", "--data-binary", "@" + bigUpload.string(), url + "/rpc"});
        uploading = false;
        beside.values[build.label] = fmt::format("{}, {:.1f} s", sent.output.empty() ? "no reply" : sent.output.substr(0, 40), sent.seconds);
        reads.values[build.label] = reader.get();
    }
    rows.push_back(beside);
    rows.push_back(reads);
    printTable(builds, {beside, reads});
}

// ---- memory

std::string smallKeys() {
    std::string params = "{";
    for (int i = 0; params.size() < (1u << 20); ++i) params += fmt::format("\"k{}\":0,", i);
    params.back() = '}';
    return R"({"jsonrpc":"2.0","method":"ping","id":1,"params":)" + params + "}";
}

void memory(const std::vector<Build>& builds, const fs::path& work, std::vector<Row>& rows) {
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
                            static_cast<double>(shape.body.size()) / 1048576.0, shape.name),
                "<= 572 (600 MB)",
                {}};
        for (const auto& build : builds) {
            Server server(build.program, true, work / build.label);
            std::vector<std::future<std::string>> clients;
            const auto start = Clock::now();
            for (int i = 0; i < shape.count; ++i) {
                clients.push_back(std::async(std::launch::async, [&] {
                    const auto reply = call(server.port, shape.body, std::chrono::seconds(300));
                    if (!reply) return std::string("none");
                    if (reply->status != 200) return std::to_string(reply->status);
                    const auto value = json::parse(reply->body, nullptr, false);
                    if (value.contains("error")) return std::to_string(value["error"].value("code", 0));
                    return std::string("result");
                }));
            }
            std::map<std::string, int> outcomes;
            for (auto& client : clients) ++outcomes[client.get()];
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::string replies;
            for (const auto& [what, n] : outcomes) replies += fmt::format("{}{}x{}", replies.empty() ? "" : " ", n, what);
            row.values[build.label] = fmt::format("{:.0f}, {:.1f} s, {}", peakResidentMiB(server.pid()), seconds, replies);
            terminate(server);
        }
        rows.push_back(row);
        printTable(builds, {row});
    }
}

// ---- ping

void pingRates(const std::vector<Build>& builds, const fs::path& work, std::vector<Row>& rows) {
    const int rounds = environmentNumber("ZEF_BENCH_ROUNDS", 5);
    struct Way {
        int threads;
        bool keepAlive;
    };
    const Way ways[] = {{1, false}, {16, false}, {1, true}, {16, true}};
    std::map<std::string, std::map<int, std::vector<RequestRate>>> rates;  // by build, by way
    for (int round = 0; round < rounds; ++round) {
        for (const auto& build : builds) {
            const auto target = startTarget(build, work);
            const int port = target->port();
            const auto request = [&](bool close) {
                return build.nginx ? httpRequest(port, "GET", kSmallFile, "", close) : rpcRequest(port, kPingBody, close);
            };
            const auto right = [&](const HttpReply& reply) {
                return reply.status == 200 && (build.nginx ? reply.body.size() == kSmallSize : reply.body == kPong);
            };
            for (int w = 0; w < 4; ++w) {
                rates[build.label][w].push_back(requestRate(port, ways[w].threads, 3, ways[w].keepAlive, request, right));
            }
        }
    }
    for (int w = 0; w < 4; ++w) {
        Row row{fmt::format("requests/s, {} client thread{}, {}", ways[w].threads, ways[w].threads > 1 ? "s" : "",
                            ways[w].keepAlive ? "kept alive (connections opened)" : "a connection each"),
                ">= before", {}};
        for (const auto& build : builds) {
            auto runs = rates[build.label][w];
            std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.perSecond < b.perSecond; });
            const auto& middle = runs[runs.size() / 2];
            auto& value = row.values[build.label];
            value = fmt::format("{:.0f}", middle.perSecond);
            if (ways[w].keepAlive) value += fmt::format(" ({})", middle.connects);
            if (middle.failures > 0) value += fmt::format(" ({} failed)", middle.failures);
        }
        rows.push_back(row);
        printTable(builds, {row});
    }
    std::puts("(nginx: GETs of a 2 KB file; zefserver: \"ping\")");
}

// ---- stop

std::string millis(std::optional<double> value, const char* beyond) { return value ? fmt::format("{:.0f}", *value) : beyond; }

void stop(const std::vector<Build>& builds, const fs::path& work, std::vector<Row>& rows) {
    const int sectionMiB = environmentNumber("ZEF_BENCH_SECTION_MIB", 40);
    Row toReply{fmt::format("terminate to its reply with 128 readSettings of {} MiB not read, ms", sectionMiB), "", {}};
    Row toExit{"  its reply to the end of the process, ms", "<= 2000", {}};
    Row reload{"reload to the next pass's first ping answered, ms", "<= 2000", {}};
    for (const auto& build : builds) {
        for (const bool terminating : {true, false}) {
            Server server(build.program, true, work / build.label);
            writeSection(server.port, "large", static_cast<std::size_t>(sectionMiB) << 20);
            std::optional<Flood> holders;
            holders.emplace(server.port, 128, sendOnce(rpcRequest(server.port, rpcText("readSettings", {{"section", "large"}}), false), false));
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const auto sent = Clock::now();
            const auto reply = call(server.port, rpcText(terminating ? "terminate" : "reload", nullptr), std::chrono::seconds(60));
            const auto replied = Clock::now();
            const auto since = [](Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
            if (terminating) {
                toReply.values[build.label] =
                    reply ? fmt::format("{:.0f}", std::chrono::duration<double, std::milli>(replied - sent).count()) : "no reply";
                const auto exited = server.processOf().waitForExit(std::chrono::seconds(60));
                toExit.values[build.label] = millis(exited ? std::optional<double>(since(replied)) : std::nullopt, "> 60000");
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
                reload.values[build.label] = millis(served, "> 60000");
                holders.reset();
                if (next > 0) call(next, R"({"jsonrpc":"2.0","method":"terminate","id":1})", std::chrono::seconds(60));
                server.processOf().waitForExit(std::chrono::seconds(120));
            }
        }
    }
    rows.insert(rows.end(), {toReply, toExit, reload});
    printTable(builds, {toReply, toExit, reload});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "rows") {
        for (const auto& name : floodRowNames()) std::puts(name.c_str());
        return 0;
    }
    const auto here = fs::canonical("/proc/self/exe").parent_path();
    std::vector<Build> builds;
    // "path", or "label=path,label=path" for several builds before.
    if (const char* baseline = std::getenv("ZEF_BENCH_BASELINE")) {
        std::stringstream list(baseline);
        for (std::string item; std::getline(list, item, ',');) {
            const auto equals = item.find('=');
            if (equals == std::string::npos) {
                builds.push_back({"before", item, false});
            } else {
                builds.push_back({item.substr(0, equals), item.substr(equals + 1), false});
            }
        }
    }
    const fs::path program = argc > 1 ? fs::path(argv[1]) : here.parent_path() / "zefserver";
    if (program != "none") builds.push_back({"new", program, false});
    const char* withNginx = std::getenv("ZEF_BENCH_NGINX");
    const auto work = tarvel::test::freshFolder(fs::temp_directory_path(), "zef-load-bench-");
    std::vector<Row> rows;
    int status = 0;
    try {
        std::printf("load_bench: load average %s\n", loadAverage().c_str());
        for (const auto& build : builds) std::printf("  %s: %s\n", build.label.c_str(), build.program.c_str());
        const char* only = std::getenv("ZEF_BENCH_ONLY");
        const auto part = [only](const char* name) { return only == nullptr || std::string(only) == name; };
        const bool rates = only != nullptr && std::string(only) == "rates";
        if ((part("flood") || part("load") || part("ping") || rates) && (withNginx == nullptr || std::string(withNginx) != "0")) {
            if (const auto nginx = nginxProgram()) {
                builds.push_back({"nginx", *nginx, true});
                std::printf("  nginx: %s\n", nginx->c_str());
            } else {
                std::puts("  nginx: could not be installed; left out");
            }
        }
        const char* rowFilter = std::getenv("ZEF_BENCH_ROWS");
        if (part("flood") || part("load")) {
            floodTable(builds, work, std::chrono::seconds(environmentNumber("ZEF_LOAD_SECONDS", 6)), rowFilter != nullptr ? rowFilter : "");
        }
        const auto zef = zefBuilds(builds);
        if (part("transfers")) transfers(zef, work, rows);
        if (part("memory")) memory(zef, work, rows);
        if (part("ping")) pingRates(builds, work, rows);
        if (part("stop")) stop(zef, work, rows);
        if (rates) {
            const auto wrk = wrkProgram();
            if (!wrk) throw std::runtime_error("wrk could not be installed");
            // Bare Beast between the zefserver builds and nginx.
            auto withBare = builds;
            withBare.insert(std::find_if(withBare.begin(), withBare.end(), [](const Build& b) { return b.nginx; }),
                            Build{"bare", here / "bare_http_server", false, true});
            rateTable(withBare, work, *wrk, environmentNumber("ZEF_BENCH_ROUNDS", 3), environmentNumber("ZEF_BENCH_SECONDS", 4));
        }
        if (rates || (only != nullptr && std::string(only) == "idle")) {
            auto zefAndBare = zef;
            zefAndBare.push_back(Build{"bare", here / "bare_http_server", false, true});
            const char* cores = std::getenv("ZEF_BENCH_SERVER_CORES");
            idleConnections(zefAndBare, work, cores != nullptr ? cores : "0,1", environmentNumber("ZEF_BENCH_IDLE", 10000),
                            environmentNumber("ZEF_BENCH_ROUNDS", 3));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load_bench: %s\n", e.what());
        status = 1;
    }
    if (!rows.empty()) {
        std::puts("");
        printTable(builds, rows);
    }
    endRun(work);
    return status;
}
