// libFuzzer target: the device-description records from JSON, and what the repository does
// with them. The input is one JSON text, read as a DDFileInfo (the lookups' record) and as a
// DDFile (the store's record), as the JSON-RPC methods read their params.
//
// - A record that reads has "HART" and lowercase hex identifiers of their widths, and its JSON
//   form reads back to the same record.
// - A store lands at root/HART/<manufacturer>/<device type>/<revisions>.fm8 of the user folder,
//   or nowhere when the base holds that DD revision or a newer one; a lookup of it then gives
//   its bytes back. No other file appears anywhere under the folder the two repositories share.
// - Nothing raises but the JSON library's errors and the repository's std::system_error.
//
// The user repository is emptied after each input, so every input meets the same folders.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "dd_repository/DDFile.h"
#include "dd_repository/DDRepoManager.h"
#include "dd_repository/DDRepos.h"
#include "helpers/JsonDepth.h"
#include "support/FreshFolder.h"

namespace {

using nlohmann::json;
using tarvel::dd_repo_manager::DDFile;
using tarvel::dd_repo_manager::DDFileInfo;
namespace fs = std::filesystem;

fs::path root;
fs::path baseFolder;
fs::path userFolder;
// Made once and never destroyed: its destructor would log after the loggers are gone.
tarvel::dd_repo_manager::DDRepoManager* manager = nullptr;

// What the base repository holds: the path under its root and the bytes.
const std::map<std::string, std::string> kBaseFiles = {
    {"HART/00001a/0005/0102.fm8", "base 00001a 0005 01 02"},
    {"HART/00001a/0005/03ff.fm8", "base 00001a 0005 03 ff"},
    {"HART/ffffff/ffff/ff00.fm8", "base ffffff ffff ff 00"},
};

[[noreturn]] void fail(const char* why, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", why, detail.c_str());
    std::abort();
}

bool isHex(const std::string& text, std::size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string describe(const DDFileInfo& i) {
    return i.protocolType + " " + i.manufacturerId + " " + i.deviceType + " " + i.deviceRevision + " " + i.ddRevision;
}

bool operator==(const DDFileInfo& a, const DDFileInfo& b) {
    return a.protocolType == b.protocolType && a.manufacturerId == b.manufacturerId && a.deviceType == b.deviceType &&
           a.deviceRevision == b.deviceRevision && a.ddRevision == b.ddRevision;
}

void checkForms(const DDFileInfo& info) {
    if (info.protocolType != "HART" || !isHex(info.manufacturerId, 6) || !isHex(info.deviceType, 4) ||
        !isHex(info.deviceRevision, 2) || !isHex(info.ddRevision, 2)) {
        fail("a record of another form", describe(info));
    }
    if (!(json(info).get<DDFileInfo>() == info)) fail("a record whose JSON form reads otherwise", describe(info));
}

std::string relativePath(const DDFileInfo& info) {
    return "HART/" + info.manufacturerId + "/" + info.deviceType + "/" + info.deviceRevision + info.ddRevision + ".fm8";
}

// The newest DD revision the base holds for the record's device revision, or "".
std::string newestInBase(const DDFileInfo& info) {
    std::string newest;
    const auto folder = "HART/" + info.manufacturerId + "/" + info.deviceType + "/" + info.deviceRevision;
    for (const auto& [path, bytes] : kBaseFiles) {
        if (path.compare(0, folder.size(), folder) == 0) newest = std::max(newest, path.substr(folder.size(), 2));
    }
    return newest;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under the root is a base file, or the one stored file in the user folder.
void checkFolders(const std::string& stored) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const auto path = it->path();
        const auto underBase = path.lexically_relative(baseFolder).generic_string();
        const auto underUser = path.lexically_relative(userFolder).generic_string();
        const bool known = (kBaseFiles.count(underBase) > 0 && readWhole(path) == kBaseFiles.at(underBase)) ||
                           (!stored.empty() && underUser == stored);
        if (!known) fail("a file where none should be", path.string());
    }
}

template <typename Body>
void allowing(const char* what, Body&& body) {
    try {
        body();
    } catch (const json::exception&) {
    } catch (const std::system_error&) {
    } catch (const std::exception& e) {
        fail(what, e.what());
    }
}

void lookUp(const json& value) {
    DDFileInfo info;
    try {
        info = value.get<DDFileInfo>();
    } catch (const json::exception&) {
        return;
    }
    checkForms(info);
    allowing("a lookup raised", [&] {
        const auto found = manager->checkDDFile(info);
        checkForms(found);
        if (kBaseFiles.count(relativePath(found)) == 0) fail("a lookup found a file the base does not hold", describe(found));
    });
}

std::string store(const json& value) {
    DDFile file;
    try {
        file = value.get<DDFile>();
    } catch (const json::exception&) {
        return {};
    } catch (const std::system_error&) {
        return {};  // content that is no base64
    }
    checkForms(file.info);
    manager->putDDFile(file);
    const auto path = relativePath(file.info);
    const bool kept = file.info.ddRevision > newestInBase(file.info);
    if (fs::exists(userFolder / path) != kept) fail(kept ? "a store that was not kept" : "a store kept over the base", path);
    if (!kept) return {};
    const std::string bytes(file.content.begin(), file.content.end());
    if (readWhole(userFolder / path) != bytes) fail("a stored file with other bytes", path);
    const auto got = manager->getDDFile(file.info);
    if (!(got.info == file.info) || std::string(got.content.begin(), got.content.end()) != bytes) {
        fail("a stored file that reads back otherwise", path);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    // A memory file system where there is one: each store syncs its file.
    const fs::path shm = "/dev/shm";
    root = tarvel::test::freshFolder(fs::is_directory(shm) ? shm : fs::temp_directory_path(), "zef-dd-fuzz-");
    baseFolder = root / "base";
    userFolder = root / "user";
    for (const auto& [path, bytes] : kBaseFiles) {
        fs::create_directories((baseFolder / path).parent_path());
        std::ofstream(baseFolder / path, std::ios::binary) << bytes;
    }
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    });
    manager = new tarvel::dd_repo_manager::DDRepoManager(
        std::make_shared<tarvel::dd_repo_manager::DDRepos>(baseFolder, userFolder));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json value;
    try {
        value = tarvel::helpers::parseBoundedJson(std::string(reinterpret_cast<const char*>(data), size));
    } catch (...) {
        return -1;  // no JSON: nothing of the records is reached
    }
    // Lookups first, while the user folder is empty.
    lookUp(value);
    if (value.is_object() && value.contains("ddFileInfo")) lookUp(value.at("ddFileInfo"));
    std::string stored;
    allowing("a store raised", [&] { stored = store(value); });
    checkFolders(stored);
    fs::remove_all(userFolder);
    return 0;
}
