#include "dd_repository/DDRepo.h"

#include <algorithm>
#include <functional>
#include <regex>
#include <string_view>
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

const std::string kExtension = ".fm8";

bool isHex(std::string_view text, std::size_t digits, bool upperCaseToo) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [upperCaseToo](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upperCaseToo && c >= 'A' && c <= 'F');
           });
}

// The fields become folder and file names: only the forms the JSON conversion makes may pass
// ("HART", lowercase hexadecimal of the field's width), or a record made in code with a device
// type of "../../x" would reach outside the root. A DD revision may also be upper case, as a
// found file's name gives it back. The clean-up knows the repository's own folders and files by
// the same forms.
bool isProtocolForm(std::string_view text) { return text == "HART"; }
bool isManufacturerForm(std::string_view text) { return isHex(text, 6, false); }
bool isDeviceTypeForm(std::string_view text) { return isHex(text, 4, false); }
bool isDeviceRevisionForm(std::string_view text) { return isHex(text, 2, false); }
bool isDDRevisionForm(std::string_view text) { return isHex(text, 2, true); }

void requireRecordForms(const DDFileInfo& info) {
    const bool valid = isProtocolForm(info.protocolType) && isManufacturerForm(info.manufacturerId) &&
                       isDeviceTypeForm(info.deviceType) && isDeviceRevisionForm(info.deviceRevision) &&
                       isDDRevisionForm(info.ddRevision);
    if (!valid) throw std::system_error(generic_error::GenericError::TYPE_CONVERSION_ERROR);
}

// A name filePath gives a stored file: device revision, DD revision, extension.
bool isDDFileName(const std::string& name) {
    const std::string_view text(name);
    return text.size() == 4 + kExtension.size() && isDeviceRevisionForm(text.substr(0, 2)) &&
           isDDRevisionForm(text.substr(2, 2)) && text.substr(4) == kExtension;
}

// The folders of `parent` whose names have the form, links left out: a link may lead anywhere.
std::vector<fs::path> foldersOfForm(const fs::path& parent, bool (*isForm)(std::string_view)) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (fs::is_directory(it->symlink_status(typeError)) && isForm(helpers::pathToUtf8(it->path().filename()))) {
            found.push_back(it->path());
        }
    }
    return found;
}

}  // namespace

DDRepo::DDRepo(const fs::path& root) : root(root), extension(kExtension) {}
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
    helpers::removeStaleTemporaryFiles(target.parent_path(), isDDFileName);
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
    // Only the folders of the repository's own layout: root/HART/<manufacturer>/<device type>.
    std::vector<fs::path> devices;
    for (const auto& protocol : foldersOfForm(root, isProtocolForm)) {
        for (const auto& manufacturer : foldersOfForm(protocol, isManufacturerForm)) {
            for (auto& device : foldersOfForm(manufacturer, isDeviceTypeForm)) devices.push_back(std::move(device));
        }
    }
    for (const auto& device : devices) helpers::removeStaleTemporaryFiles(device, isDDFileName);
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
