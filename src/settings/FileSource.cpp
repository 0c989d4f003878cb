#include "settings/FileSource.h"

#include <system_error>

#include "helpers/Files.h"
#include "server/GenericError.h"
#include "server/Loggers.h"

namespace tarvel::settings_manager {

using zef_server::loggers::settingsManager;

std::shared_ptr<FileSource> FileSource::create(const std::filesystem::path& path) {
    return std::make_shared<FileSource>(path);
}

FileSource::FileSource(std::filesystem::path path) : path(std::move(path)) {
    settingsManager()->trace("Add FileSource: {}", helpers::pathToUtf8(this->path));
}

FileSource::~FileSource() { settingsManager()->trace("Delete FileSource: {}", helpers::pathToUtf8(path)); }

std::string FileSource::read() {
    try {
        return helpers::readTextFile(path);
    } catch (const std::system_error& e) {
        if (e.code() != generic_error::GenericError::FILE_NOT_FOUND) throw;
    }
    // Missing is fine only where the file could be made.
    helpers::checkParentFolder(path);
    return {};
}

void FileSource::write(const std::string& text) {
    helpers::createDirectories(path.parent_path());
    helpers::writeTextFileAtomically(path, text);
}

}  // namespace tarvel::settings_manager
