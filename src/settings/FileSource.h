#pragma once
// The settings text in a file on disk. No lock of its own: its store serialises every call.

#include <filesystem>
#include <memory>
#include <string>

#include "settings/SourceBase.h"

namespace tarvel::settings_manager {

class FileSource final : public SourceBase {
public:
    static std::shared_ptr<FileSource> create(const std::filesystem::path& path);

    explicit FileSource(std::filesystem::path path);
    ~FileSource() override;

    /// Empty text for a missing file whose existing ancestors are all folders; Generic errors
    /// otherwise (ACCESS_ERROR for a folder, an unreadable file or a file on the way).
    std::string read() override;
    /// Creates the missing folders and replaces the file in one step: after any failure, a crash
    /// or a full disk included, the old file is there byte for byte. Generic errors pass on.
    void write(const std::string& text) override;

private:
    std::filesystem::path path;
};

}  // namespace tarvel::settings_manager
