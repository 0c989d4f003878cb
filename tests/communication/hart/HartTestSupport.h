#pragma once
// Frames in tests are written as the line shows them: "FF FF 02 80 00 00 82".

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/GenericError.h"
#include "communication/hart/HartParser.h"

namespace tarvel::test {

inline std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

inline std::string hexText(const std::vector<std::uint8_t>& bytes) {
    return fmt::format("{:02X}", fmt::join(bytes, " "));
}

/// Polls `condition` every millisecond: for states that nothing signals.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Gives the parser one ByteEvent per byte.
inline void feed(communication_server::hart_protocol::HartParser& parser, const std::vector<std::uint8_t>& bytes) {
    for (const auto byte : bytes) parser.process(communication_server::hart_protocol::ByteEvent(byte));
}

/// A name, value or code outside its table: Generic 3, "Type conversion error".
inline void expectTypeConversionError(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), generic_error::GenericError::TYPE_CONVERSION_ERROR);
    }
}

/// A JSON library exception of the given kind, which `check` looks at.
template <typename Error>
void expectJsonErrorThat(const std::function<void()>& call, const std::function<void(const Error&)>& check) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
        check(e);
    }
}

/// A JSON library exception of the given kind whose text holds `fragment`.
template <typename Error = nlohmann::json::exception>
void expectJsonError(const std::function<void()>& call, const std::string& fragment) {
    expectJsonErrorThat<Error>(call, [&](const Error& e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    });
}

/// A JSON library exception of the given kind with the library's number for it, which stays
/// when its words change from one release to the next.
template <typename Error = nlohmann::json::exception>
void expectJsonError(const std::function<void()>& call, int id) {
    expectJsonErrorThat<Error>(call, [id](const Error& e) { EXPECT_EQ(e.id, id) << e.what(); });
}

}  // namespace tarvel::test
