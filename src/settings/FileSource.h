#pragma once
// The settings text in a file on disk. Its store reads and writes it one call at a time; the
// update lock keeps the stores of other processes out.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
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
    /// The file's identity, size and times; settled once its last change lies kSettled behind
    /// the file clock. A missing file is settled: its making gives another version.
    std::optional<SourceLook> look() override;

    /// More than the coarsest tick of the file systems' stamps (FAT's 2 s) and the lag of the
    /// clock they are taken from.
    static constexpr std::chrono::milliseconds kSettled{3000};

private:
    std::filesystem::path path;
};

}  // namespace tarvel::settings_manager
