#pragma once
// The settings document parsed once for each version of its source's text and shared by every
// call while the text stays as it is, so that calls do not read and parse the whole text each in
// turn. Whether the text changed is told by the source's look (a file's identity, size and
// times); a look that cannot tell every change (one taken soon after the last change, when a
// change within the same clock tick would keep it; or none at all) is checked against the text
// itself: it is read again and compared by a hash with the text the document came from, and
// parsed again only when it differs. So a change made to the source by hand is in the document
// that any later call gets.
//
// One document is kept at a time, replaced when the text changes; a caller holds on to the one
// it got for as long as it works with it.
//
// Any thread: `current` from several at once (those that find the text changed read it once
// for all, and none waits for another that can use the kept document); `write` one at a time.
// The source is read and written by one of them at a time, so that a read never meets a write
// in progress (a file that cannot be replaced is written in place).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/SourceBase.h"

namespace tarvel::settings_manager {

class KeptDocument {
public:
    using Clock = std::chrono::steady_clock;
    using Document = std::shared_ptr<const nlohmann::json>;
    /// The document of a text; throws for a text that is none.
    using Parse = std::function<nlohmann::json(const std::string&)>;

    struct Current {
        Document document;
        std::size_t textSize = 0;  ///< of the text it was parsed from
    };

    /// Reads `source`, which must outlive this object, and parses its text with `parse`; an
    /// empty text stands for "{}".
    KeptDocument(SourceBase& source, Parse parse);

    /// The document as the source held it at some moment between the call and its return: every
    /// change made before the call is in it. The source's errors and the parse's pass on.
    Current current();

    /// Writes `text` through the source and keeps `document`, its parse. Calls of `current` that
    /// need the source meanwhile wait for the write; the others go on with the document before
    /// it. The source's errors pass on.
    void write(Document document, std::string text);

private:
    struct Kept {
        Document document;
        std::size_t textSize = 0;
        std::size_t textHash = 0;
        std::optional<SourceLook> look;  ///< taken before the text was read
        bool trusted = false;            ///< the look tells every change from then on
        Clock::time_point at;            ///< before the look, or before the write
    };
    using KeptPtr = std::shared_ptr<const Kept>;

    /// The kept document when it is still the source's for a call made at `asked`.
    KeptPtr stillHolds(Clock::time_point asked, const std::optional<SourceLook>& look);
    /// Reads the text; parses it unless it is the kept document's.
    KeptPtr load(Clock::time_point at, std::optional<SourceLook> look);
    /// Keeps `fresh` unless what is kept is newer.
    void keep(KeptPtr fresh);

    SourceBase& source;
    const Parse parse;
    /// The source's one reader or writer at a time: a reading of the text is shared by those that
    /// wait for it.
    std::mutex loading;
    std::mutex mutex;    ///< guards `kept`
    KeptPtr kept;
};

}  // namespace tarvel::settings_manager
