/*
 * Converts device-description records to and from JSON. Identifiers are held as fixed-width hex
 * text but travel in JSON as numbers. Reading checks each number's range through toHexField, and
 * every refused value raises the JSON library's out_of_range. Content travels as base64, and a
 * decode failure becomes the repository's own error.
 */
#include "dd_repository/DDFile.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "dd_repository/DDRepoError.h"
#include "helpers/Base64.h"
#include "helpers/JsonNumbers.h"

namespace tarvel::dd_repo_manager {
namespace {

using json = nlohmann::json;

// The library's own "not found" error, for a value that is present but not acceptable.
[[noreturn]] void throwOutOfRange() {
    (void)json::object().at("provoke json::out_of_range exception");
    throw std::logic_error("unreachable");
}

// Base 16, e.g. "0a1b2c" gives 662316; text that is not hex throws std::invalid_argument or
// std::out_of_range.
int hexToInt(const std::string& text) { return std::stoi(text, nullptr, 16); }

}  // namespace

std::string toHexField(const json& object, const std::string& key, int width) {
    const json& value = object.at(key);
    long long number = 0;
    try {
        // Checked before converting: the library keeps only the low 32 bits of a wide integer.
        number = helpers::readInteger(value, 0, (1LL << (8 * width)) - 1);
    } catch (const json::out_of_range&) {
        throwOutOfRange();  // the form every refused identifier takes
    }
    // Zero-filled to 2 * width digits: 26 with width 2 gives "001a".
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
    // Checked before anything is assigned, so a wrong protocol leaves `info` untouched.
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
