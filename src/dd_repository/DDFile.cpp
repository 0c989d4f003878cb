#include "dd_repository/DDFile.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "dd_repository/DDRepoError.h"
#include "helpers/Base64.h"

namespace tarvel::dd_repo_manager {
namespace {

using json = nlohmann::json;

// The library's own "not found" error, for a value that is present but not acceptable.
[[noreturn]] void throwOutOfRange() {
    (void)json::object().at("provoke json::out_of_range exception");
    throw std::logic_error("unreachable");
}

// Checked before converting: the library keeps only the low 32 bits of a wide integer, and a
// float outside the target's range has no defined conversion at all.
std::int64_t identifierValue(const json& value, int width) {
    const std::int64_t limit = std::int64_t{1} << (8 * width);
    switch (value.type()) {
        case json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number >= static_cast<std::uint64_t>(limit)) throwOutOfRange();
            return static_cast<std::int64_t>(number);
        }
        case json::value_t::number_integer: {
            const auto number = value.get<std::int64_t>();
            if (number < 0 || number >= limit) throwOutOfRange();
            return number;
        }
        case json::value_t::number_float: {
            const auto number = value.get<double>();
            // Truncation toward zero: anything above -1 becomes at least 0. NaN fails both tests.
            if (!(number > -1.0 && number < static_cast<double>(limit))) throwOutOfRange();
            return static_cast<std::int64_t>(number);
        }
        case json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        default:
            return value.get<std::int32_t>();  // type_error 302 for every other type
    }
}

int hexToInt(const std::string& text) { return std::stoi(text, nullptr, 16); }

}  // namespace

std::string toHexField(const json& object, const std::string& key, int width) {
    const auto number = identifierValue(object.at(key), width);
    return fmt::format("{:0{}x}", number, 2 * width);
}

void to_json(json& j, const DDFileInfo& info) {
    j = json{
        {"protocolType", info.protocolType},
        {"manufacturerId", hexToInt(info.manufacturerId)},
        {"deviceType", hexToInt(info.deviceType)},
        {"deviceRevision", hexToInt(info.deviceRevision)},
        {"ddRevision", hexToInt(info.ddRevision)},
    };
}

void from_json(const json& j, DDFileInfo& info) {
    auto protocolType = j.at("protocolType").get<std::string>();
    if (protocolType != "HART") throwOutOfRange();
    info.protocolType = std::move(protocolType);
    info.manufacturerId = toHexField(j, "manufacturerId", 3);
    info.deviceType = toHexField(j, "deviceType", 2);
    info.deviceRevision = toHexField(j, "deviceRevision", 1);
    info.ddRevision = toHexField(j, "ddRevision", 1);
}

void to_json(json& j, const DDFile& file) {
    j = json{
        {"ddFileInfo", file.info},
        {"ddFileContentBase64", helpers::base64Encode(file.content.data(), file.content.size(), false)},
    };
}

void from_json(const json& j, DDFile& file) {
    file.info = j.at("ddFileInfo").get<DDFileInfo>();
    const auto text = j.at("ddFileContentBase64").get<std::string>();
    std::string bytes;
    try {
        bytes = helpers::base64Decode(text, false);
    } catch (...) {
        throw std::system_error(make_error_code(DDRepoError::BASE64_PROCESSING_ERROR));
    }
    file.content.assign(bytes.begin(), bytes.end());
}

}  // namespace tarvel::dd_repo_manager
