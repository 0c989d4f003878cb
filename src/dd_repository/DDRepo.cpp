#include "dd_repository/DDRepo.h"

#include <algorithm>
#include <functional>
#include <regex>
#include <system_error>
#include <utility>
#include <vector>

#include "dd_repository/DDRepoError.h"
#include "server/GenericError.h"

namespace tarvel::dd_repo_manager {
namespace {

namespace fs = std::filesystem;

// Identifiers and the extension are matched as written, never read as a pattern.
std::string regexLiteral(const std::string& text) {
    static const std::string special = "^$\\.*+?()[]{}|";
    std::string escaped;
    for (const char c : text) {
        if (special.find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool isHex(const std::string& text, std::size_t digits, bool upperCaseToo) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [upperCaseToo](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upperCaseToo && c >= 'A' && c <= 'F');
           });
}

// The fields become folder and file names: only the forms the JSON conversion makes may pass
// ("HART", lowercase hexadecimal of the field's width), or a record made in code with a device
// type of "../../x" would reach outside the root. A DD revision may also be upper case, as a
// found file's name gives it back.
void requireRecordForms(const DDFileInfo& info) {
    const bool valid = info.protocolType == "HART" && isHex(info.manufacturerId, 6, false) &&
                       isHex(info.deviceType, 4, false) && isHex(info.deviceRevision, 2, false) &&
                       isHex(info.ddRevision, 2, true);
    if (!valid) throw std::system_error(generic_error::GenericError::TYPE_CONVERSION_ERROR);
}

}  // namespace

DDRepo::DDRepo(const fs::path& root) : root(root), extension(".fm8") {}
DDRepo::~DDRepo() = default;

std::shared_ptr<DDRepo> DDRepo::create(const fs::path& root) { return std::make_shared<DDRepo>(root); }

fs::path DDRepo::filePath(const DDFileInfo& info) const {
    using helpers::utf8ToPath;
    requireRecordForms(info);
    return root / utf8ToPath(info.protocolType) / utf8ToPath(info.manufacturerId) / utf8ToPath(info.deviceType) /
           utf8ToPath(info.deviceRevision + info.ddRevision + extension);
}

std::vector<fs::path> DDRepo::findFiles(const DDFileInfo& info) const {
    const std::regex pattern(regexLiteral(info.deviceRevision) + "[0-9a-fA-F]{2}" + regexLiteral(extension));
    auto found = helpers::listFolder(filePath(info).parent_path(), pattern);
    // One folder: path order is name order, so lowercase names put the highest revision first.
    std::sort(found.begin(), found.end(), std::greater<>());
    return found;
}

std::string DDRepo::revisionFromPath(const fs::path& path) {
    return helpers::pathToUtf8(path.filename()).substr(2, 2);
}

DDFileInfo DDRepo::checkDDFile(const DDFileInfo& info) {
    const auto found = findFiles(info);
    if (found.empty()) throw std::system_error(generic_error::GenericError::FILE_NOT_FOUND);
    auto newest = info;
    newest.ddRevision = revisionFromPath(found.front());
    return newest;
}

DDFile DDRepo::getDDFile(const DDFileInfo& info) {
    auto newest = checkDDFile(info);
    auto content = helpers::readBinaryFile(filePath(newest));
    return {std::move(newest), std::move(content)};
}

void DDRepo::putDDFile(const DDFile& file) {
    const auto target = filePath(file.info);
    helpers::createDirectories(target.parent_path());
    // A DD revision is mostly written once, so its own write would never come back for them.
    helpers::removeStaleTemporaryFiles(target.parent_path());
    auto found = findFiles(file.info);
    if (!found.empty()) {
        const auto newest = revisionFromPath(found.front());
        if (newest > file.info.ddRevision) return;
        if (newest == file.info.ddRevision) found.erase(found.begin());
    }
    helpers::writeBinaryFileAtomically(target, file.content);
    for (const auto& path : found) {
        // A name differing from the target only in letter case is the target itself on a
        // file system that ignores case: removing it would remove the file just stored.
        std::error_code ec;
        if (fs::equivalent(path, target, ec)) continue;
        helpers::removeFile(path);
    }
}

void DDRepo::removeStaleTemporaries(const fs::path& root) {
    // The device folders lie three levels down (protocol, manufacturer, device type); nothing
    // deeper is walked, whatever the root holds.
    std::vector<fs::path> level{root};
    for (int depth = 0; depth < 3; ++depth) {
        std::vector<fs::path> next;
        for (const auto& folder : level) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code typeError;
                if (it->is_directory(typeError) && !it->is_symlink(typeError)) next.push_back(it->path());
            }
        }
        level = std::move(next);
    }
    for (const auto& folder : level) helpers::removeStaleTemporaryFiles(folder);
}

DDRepoReadOnly::DDRepoReadOnly(const fs::path& root) : DDRepo(root) {}
DDRepoReadOnly::~DDRepoReadOnly() = default;

std::shared_ptr<DDRepoReadOnly> DDRepoReadOnly::create(const fs::path& root) {
    return std::make_shared<DDRepoReadOnly>(root);
}

void DDRepoReadOnly::putDDFile(const DDFile&) {
    throw std::system_error(make_error_code(DDRepoError::READ_ONLY_REPOSITORY));
}

}  // namespace tarvel::dd_repo_manager
