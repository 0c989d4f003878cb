#pragma once
// The settings store: one JSON document whose sections are read and written whole. A section
// name is a JSON pointer without its leading "/" ("ZefServer/Config"); the empty name is the
// whole document. The document is parsed once for each version of the source's text and shared
// by the calls (KeptDocument), which still see a change made by hand in their next call.
// Safe from any thread: reads go side by side and do not wait for writes; writes take their
// turn in the order they came, each whole read-modify-write in one turn, and the source's update
// lock keeps the stores of other processes out of each read-modify-write.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/StoreCheck.h"
#include "base/TurnQueue.h"
#include "helpers/JsonDepth.h"
#include "settings/KeptDocument.h"
#include "settings/SourceBase.h"

namespace tarvel::settings_manager {

class SettingsManager {
public:
    /// Values nested deeper than this are refused: serialising them would exhaust the stack.
    static constexpr int kMaxValueDepth = helpers::kMaxJsonDepth;
    /// Section names with more levels than this are refused, for the same reason.
    static constexpr std::size_t kMaxSectionDepth = 256;
    /// A file nested deeper than anything the store writes is refused.
    static constexpr int kMaxDocumentDepth = kMaxValueDepth + static_cast<int>(kMaxSectionDepth);
    /// A write may create at most this many array elements, over all levels of its section
    /// name together (an index far past the end fills the array with nulls up to it).
    static constexpr std::size_t kMaxArrayGrowth = 1024;
    /// A write is refused when the document it would write comes to more than this (a value
    /// larger than this on its own is refused before it is parsed): each write holds the whole
    /// document in memory several times over, so its size bounds the memory a write can take.
    static constexpr std::size_t kMaxDocumentBytes = 64u << 20;

    /// A store over the file; touches no file yet. `check` runs before each write of the file.
    static std::shared_ptr<SettingsManager> create(const std::filesystem::path& path,
                                                   zef_server::StoreCheck check = {});

    /// `maxDocumentBytes` other than kMaxDocumentBytes is for tests.
    explicit SettingsManager(std::shared_ptr<SourceBase> source, std::size_t maxDocumentBytes = kMaxDocumentBytes,
                             zef_server::StoreCheck check = {});
    virtual ~SettingsManager();

    /// The section's JSON text, indented by two spaces; "{}" when it is absent. SettingsManager
    /// JSON_PROCESSING_ERROR for a document that is not JSON or a name that is not a pointer;
    /// the source's errors pass on.
    std::string readSection(const std::string& section);

    /// The text readSection gives, when it comes to at most `maxBytes`; nothing otherwise. Costs
    /// at most `maxBytes` of printing, whatever the section's size. Fails as readSection does.
    std::optional<std::string> readSectionUpTo(const std::string& section, std::size_t maxBytes);

    /// Replaces or creates the section, with every missing level above it, and rewrites the
    /// whole source. SettingsManager JSON_PROCESSING_ERROR for bad JSON on either side, a path
    /// that cannot be made, or a refused value or size (see the limits above); the source is
    /// then not touched. The source's errors and those of the store check pass on.
    void writeSection(const std::string& section, std::string jsonText);

    /// Where the settings live (the file's path), for log lines.
    std::string sourceName() const { return source->name(); }

    /// Writes waiting for their turn at the moment.
    std::uint64_t writesWaiting() const { return writeTurn.waiting(); }

private:
    static nlohmann::json parseSettings(const std::string& text);
    /// The section's text; with `maxBytes`, nothing when the text would be longer.
    static std::optional<std::string> extractSection(const nlohmann::json& document, const std::string& section,
                                                     std::optional<std::size_t> maxBytes = std::nullopt);
    /// Parses `jsonText` and lets it go before the value goes into the document.
    static void putSection(nlohmann::json& document, const std::string& section, std::string jsonText);

    const std::size_t maxDocumentBytes;
    const zef_server::StoreCheck check;
    zef_server::TurnQueue writeTurn;
    std::shared_ptr<SourceBase> source;
    KeptDocument kept;
};

}  // namespace tarvel::settings_manager
