#include "dd_repository/DDRepo.h"

#include <algorithm>
#include <functional>
#include <regex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/GenericError.h"
#include "base/Loggers.h"
#include "dd_repository/DDRepoError.h"
#include "helpers/Files.h"
#include "platform/LinkFreeFolder.h"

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

// A change below the root that would go through a link: named in the log (the reply says only
// "Access error"), and nothing is changed.
[[noreturn]] void refuseLink(const char* action, const fs::path& target, const fs::path& link) {
    zef_server::loggers::ddRepoManager()->error(
        "Refused to {} '{}': '{}' is a link, and the repository writes and removes only its own folders and files",
        action, helpers::pathToUtf8(target), helpers::pathToUtf8(link));
    generic_error::throwFileError(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// A file with a second name, in a folder where no new file can be made: written in place, the
// other name would change too (a user's document linked in). Named in the log, as a link is.
[[noreturn]] void refuseSecondName(const fs::path& target) {
    zef_server::loggers::ddRepoManager()->error(
        "Refused to store '{}': it has another name as well (a hard link), and the repository writes in place only "
        "files of its own",
        helpers::pathToUtf8(target));
    generic_error::throwFileError(std::make_error_code(std::errc::too_many_links));
}

// The device folder of the info below the root, reached (and with `create` made) without
// following a link; the root's own path may hold links the user set up.
platform::LinkFreeFolder openDeviceFolder(const fs::path& root, const DDFileInfo& info, bool create,
                                          const fs::path& target) {
    using helpers::utf8ToPath;
    if (create) helpers::createDirectories(root);
    platform::LinkFreeFolder folder;
    fs::path link;
    const auto relative = utf8ToPath(info.protocolType) / utf8ToPath(info.manufacturerId) / utf8ToPath(info.deviceType);
    if (const auto error = platform::LinkFreeFolder::open(root, relative, create, folder, link)) {
        if (!link.empty()) refuseLink("store", target, link);
        helpers::throwLoggedFileError("Cannot create the folder", root / relative, error);
    }
    return folder;
}

// Removes, in a device folder, the temporary files that stores cut off by a crash left: regular
// files of a stored file's temporary names, untouched for a minute.
void removeStaleTemporariesIn(const platform::LinkFreeFolder& device, const std::vector<platform::LinkFreeFolder::Entry>& entries) {
    for (const auto& entry : entries) {
        const auto target = helpers::temporaryTarget(entry.name);
        if (entry.kind != platform::LinkFreeFolder::Entry::FILE || !target || !isDDFileName(*target) ||
            !helpers::isStaleTemporary(entry.modified)) {
            continue;
        }
        (void)device.removeFile(entry.name);
    }
}

// The names of `folder` whose form `isForm` takes and that are folders, links left out.
std::vector<std::string> foldersOfForm(const platform::LinkFreeFolder& folder, bool (*isForm)(std::string_view)) {
    std::vector<platform::LinkFreeFolder::Entry> entries;
    std::vector<std::string> found;
    if (folder.list(entries)) return found;
    for (const auto& entry : entries) {
        if (entry.kind == platform::LinkFreeFolder::Entry::FOLDER && isForm(entry.name)) found.push_back(entry.name);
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
    // Below the root every step goes without following a link: the store writes, renames over
    // and removes only files and folders of its own, never what a link leads to.
    const auto device = openDeviceFolder(root, file.info, true, target);
    std::vector<platform::LinkFreeFolder::Entry> entries;
    if (const auto error = device.list(entries)) helpers::throwLoggedFileError("Cannot list the folder", device.path(), error);
    // A DD revision is mostly written once, so its own write would never come back for them.
    removeStaleTemporariesIn(device, entries);

    // The stored files of the device revision, as a read finds them: links too, which the store
    // replaces or removes only by refusing.
    const std::regex pattern(regexLiteral(file.info.deviceRevision) + "[0-9a-fA-F]{2}" + regexLiteral(extension));
    std::vector<platform::LinkFreeFolder::Entry> found;
    for (auto& entry : entries) {
        const bool storedKind = entry.kind == platform::LinkFreeFolder::Entry::FILE ||
                                entry.kind == platform::LinkFreeFolder::Entry::LINK;
        if (storedKind && std::regex_match(entry.name, pattern)) found.push_back(std::move(entry));
    }
    // Greatest name first, as findFiles orders them.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
    const auto fileName = helpers::pathToUtf8(target.filename());
    if (!found.empty()) {
        const auto newest = found.front().name.substr(2, 2);
        if (newest > file.info.ddRevision) return;
    }
    for (const auto& entry : found) {
        if (entry.kind == platform::LinkFreeFolder::Entry::LINK) refuseLink("store", target, device.path() / helpers::utf8ToPath(entry.name));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(file.content.data()), file.content.size());
    if (const auto error = device.replaceFile(fileName, bytes, [&fileName] { return helpers::temporaryNameFor(fileName); })) {
        if (error == std::errc::too_many_symbolic_link_levels) refuseLink("store", target, target);
        if (error == std::errc::too_many_links) refuseSecondName(target);
        helpers::throwLoggedFileError("Cannot write", target, error);
    }
    for (const auto& entry : found) {
        // A name differing from the target only in letter case is the target itself on a
        // file system that ignores case: removing it would remove the file just stored.
        if (entry.name == fileName || device.sameFile(entry.name, fileName)) continue;
        (void)device.removeFile(entry.name);
    }
}

void DDRepo::removeStaleTemporaries(const fs::path& root) {
    // Only the folders of the repository's own layout, root/HART/<manufacturer>/<device type>,
    // each reached without following a link.
    platform::LinkFreeFolder rootFolder;
    fs::path link;
    if (platform::LinkFreeFolder::open(root, {}, false, rootFolder, link)) return;
    for (const auto& protocol : foldersOfForm(rootFolder, isProtocolForm)) {
        platform::LinkFreeFolder protocolFolder;
        if (platform::LinkFreeFolder::open(root, helpers::utf8ToPath(protocol), false, protocolFolder, link)) continue;
        for (const auto& manufacturer : foldersOfForm(protocolFolder, isManufacturerForm)) {
            const auto manufacturerPath = helpers::utf8ToPath(protocol) / helpers::utf8ToPath(manufacturer);
            platform::LinkFreeFolder manufacturerFolder;
            if (platform::LinkFreeFolder::open(root, manufacturerPath, false, manufacturerFolder, link)) continue;
            for (const auto& deviceType : foldersOfForm(manufacturerFolder, isDeviceTypeForm)) {
                platform::LinkFreeFolder device;
                if (platform::LinkFreeFolder::open(root, manufacturerPath / helpers::utf8ToPath(deviceType), false,
                                                   device, link)) {
                    continue;
                }
                std::vector<platform::LinkFreeFolder::Entry> entries;
                if (!device.list(entries)) removeStaleTemporariesIn(device, entries);
            }
        }
    }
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
