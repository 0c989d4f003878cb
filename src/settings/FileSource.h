#pragma once
// The settings text in a file on disk. Its store serialises the calls of one process; the
// update lock keeps the stores of other processes out.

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
    void write(std::string text) override;
    /// Creates the missing folders and waits (a few seconds at most) until no other process
    /// updates the file; Generic ACCESS_ERROR when that fails or takes too long.
    std::unique_ptr<SourceLock> lockForUpdate() override;
    /// The path, UTF-8.
    std::string name() const override;

private:
    std::filesystem::path path;
};

}  // namespace tarvel::settings_manager
