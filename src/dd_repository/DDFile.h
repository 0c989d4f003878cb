#pragma once
// The records that name and carry one device-description file, and their JSON forms.
// Identifiers are held as fixed-width lowercase hexadecimal text, the form they take in the
// repository's folder and file names; in JSON they are numbers.

#include <string>

#include <nlohmann/json.hpp>

#include "helpers/Files.h"

namespace tarvel::dd_repo_manager {

struct DDFileInfo {
    std::string protocolType;    ///< "HART"
    std::string manufacturerId;  ///< 3 bytes: 6 hex digits
    std::string deviceType;      ///< 2 bytes: 4 hex digits
    std::string deviceRevision;  ///< 1 byte: 2 hex digits
    std::string ddRevision;      ///< 1 byte: 2 hex digits; either case when taken from a file name
};

struct DDFile {
    DDFileInfo info;
    helpers::Bytes content;  ///< the whole file
};

/// The number under `key` of `object` as lowercase hex of 2 * `width` digits, zero-filled.
/// Raises the JSON library's errors: type_error 304 (not an object), out_of_range 403 (key
/// missing, or a value outside 0 .. 2^(8 * width) - 1), type_error 302 (not a number or boolean).
/// Fractions are cut toward zero; true and false give 1 and 0.
std::string toHexField(const nlohmann::json& object, const std::string& key, int width);

/// {"protocolType", "manufacturerId", "deviceType", "deviceRevision", "ddRevision"}; the
/// identifiers are read back as hex (std::invalid_argument or std::out_of_range when they are not).
void to_json(nlohmann::json& json, const DDFileInfo& info);
/// Only "HART" is a protocol; fields are overwritten as they are read, so a failure may leave
/// the record partly filled.
void from_json(const nlohmann::json& json, DDFileInfo& info);

/// {"ddFileInfo", "ddFileContentBase64"} with the standard base64 alphabet.
void to_json(nlohmann::json& json, const DDFile& file);
/// Content that does not decode raises DDRepoManager BASE64_PROCESSING_ERROR.
void from_json(const nlohmann::json& json, DDFile& file);

}  // namespace tarvel::dd_repo_manager
