// libFuzzer target: the settings store over arbitrary file bytes, then arbitrary reads and
// writes of arbitrary sections and values. The input is split at NUL bytes: the file's text
// first, then operations: "r<section>" reads a section, "w<section>" writes the part after it as
// the section's value; other parts are skipped.
//
// Whatever comes, the store answers or raises its own "Json processing error", nothing else:
// - a read gives JSON text;
// - a refused write leaves the file byte for byte as it was;
// - a write that succeeds leaves a file that is JSON and reads the value back at its section.
// The file is held in memory: only the store's own logic is fuzzed here, not the disk.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "settings/SettingsManager.h"
#include "settings/SettingsManagerError.h"

namespace {

using nlohmann::json;
using tarvel::settings_manager::SettingsManager;

class MemorySource final : public tarvel::settings_manager::SourceBase {
public:
    std::string read() override { return text; }
    void write(std::string written) override { text = std::move(written); }
    std::string text;
};

[[noreturn]] void fail(const char* why, const std::string& section, const std::string& detail) {
    std::fprintf(stderr, "%s\nsection: '%s'\n%s\n", why, section.c_str(), detail.c_str());
    std::abort();
}

bool isOwnError(const std::system_error& e) {
    return e.code() == tarvel::settings_manager::SettingsManagerError::JSON_PROCESSING_ERROR;
}

// A section whose value can be read back where it was written: "-" appends, and reads as absent.
bool readsBack(const std::string& section) {
    std::size_t start = 0;
    for (;;) {
        const auto end = section.find('/', start);
        if (section.compare(start, end == std::string::npos ? std::string::npos : end - start, "-") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::vector<std::string> split(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    return parts;
}

void read(SettingsManager& store, const std::string& section) {
    std::string text;
    try {
        text = store.readSection(section);
    } catch (const std::system_error& e) {
        if (!isOwnError(e)) fail("a read raised another error", section, e.what());
        return;
    }
    if (json::parse(text, nullptr, false).is_discarded()) fail("a read gave no JSON", section, text);
}

void write(SettingsManager& store, MemorySource& source, const std::string& section, const std::string& value) {
    const auto before = source.text;
    try {
        store.writeSection(section, value);
    } catch (const std::system_error& e) {
        if (!isOwnError(e)) fail("a write raised another error", section, e.what());
        if (source.text != before) fail("a refused write changed the file", section, value);
        return;
    }
    if (json::parse(source.text, nullptr, false).is_discarded()) fail("a write left no JSON", section, source.text);
    if (!readsBack(section)) return;
    const auto expected = json::parse(value).dump(2);
    const auto got = store.readSection(section);
    if (got != expected) fail("a written value read back otherwise", section, value + "\nread: " + got);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = split(data, size);
    auto source = std::make_shared<MemorySource>();
    source->text = parts.front();
    SettingsManager store(source);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& part = parts[i];
        if (part.empty()) continue;
        const auto section = part.substr(1);
        if (part.front() == 'r') {
            read(store, section);
        } else if (part.front() == 'w' && i + 1 < parts.size()) {
            write(store, *source, section, parts[++i]);
        }
    }
    return 0;
}
