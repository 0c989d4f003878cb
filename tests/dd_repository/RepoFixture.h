#pragma once
// Repository tests: device folders of one device (manufacturer 00001a, device type 1234), and
// the check of a raised error code.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "base/GenericError.h"
#include "dd_repository/DDFile.h"

namespace tarvel::dd_repo_manager::test {

namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;

inline const std::error_code kFileNotFound =
    generic_error::make_error_code(generic_error::GenericError::FILE_NOT_FOUND);
inline const std::error_code kAccessError =
    generic_error::make_error_code(generic_error::GenericError::ACCESS_ERROR);
/// Listing a folder below a regular file, the tests' stand-in for an unreadable folder (a mode
/// stops no root): Linux says "not a folder", an access error; Windows says the path is not found.
#ifdef _WIN32
inline const std::error_code kBelowAFile = kFileNotFound;
#else
inline const std::error_code kBelowAFile = kAccessError;
#endif

inline DDFileInfo infoOf(const std::string& ddRevision, const std::string& deviceRevision = "05") {
    return {"HART", "00001a", "1234", deviceRevision, ddRevision};
}

inline DDFile fileOf(const std::string& ddRevision, const std::string& content) {
    return {infoOf(ddRevision), helpers::Bytes(content.begin(), content.end())};
}

inline std::string textOf(const helpers::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline fs::path deviceFolder(const fs::path& root) { return root / "HART" / "00001a" / "1234"; }

/// Writes a file of the given name into the device folder of `root`.
inline void place(const fs::path& root, const std::string& name, const std::string& content) {
    fs::create_directories(deviceFolder(root));
    std::ofstream(deviceFolder(root) / name, std::ios::binary) << content;
}

/// Every entry of the device folder, hidden ones included: a file by its content, a folder as "/".
inline Entries entries(const fs::path& root) {
    Entries found;
    for (const auto& entry : fs::directory_iterator(deviceFolder(root))) {
        const auto name = entry.path().filename().string();
        if (entry.is_directory()) {
            found[name] = "/";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            found[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return found;
}

template <typename F>
void expectCode(F&& call, const std::error_code& expected) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << expected.message();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), expected) << e.what();
    }
}

}  // namespace tarvel::dd_repo_manager::test
