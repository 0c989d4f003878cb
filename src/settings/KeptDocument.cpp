#include "settings/KeptDocument.h"

#include <string_view>
#include <utility>

namespace tarvel::settings_manager {
namespace {

std::size_t hashOf(const std::string& text) { return std::hash<std::string_view>{}(text); }

}  // namespace

KeptDocument::KeptDocument(SourceBase& source, Parse parse) : source(source), parse(std::move(parse)) {}

KeptDocument::Current KeptDocument::current() {
    const auto asked = Clock::now();
    auto found = stillHolds(asked, source.look());
    if (!found) {
        const std::lock_guard<std::mutex> one(loading);
        // The text may have been read meanwhile, after this call began.
        const auto at = Clock::now();
        auto look = source.look();
        found = stillHolds(asked, look);
        if (!found) found = load(at, std::move(look));
    }
    return {found->document, found->textSize};
}

void KeptDocument::write(Document document, std::string text) {
    auto fresh = std::make_shared<Kept>();
    fresh->document = std::move(document);
    fresh->textSize = text.size();
    fresh->textHash = hashOf(text);
    const std::lock_guard<std::mutex> one(loading);
    fresh->at = Clock::now();
    source.write(std::move(text));
    // Taken after the write, so a change by someone else since may have kept it: the text is
    // read again before the look alone is believed.
    fresh->look = source.look();
    keep(std::move(fresh));
}

KeptDocument::KeptPtr KeptDocument::stillHolds(Clock::time_point asked, const std::optional<SourceLook>& look) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!kept) return nullptr;
    if (kept->at >= asked) return kept;
    if (kept->trusted && look && kept->look && look->version == kept->look->version) return kept;
    return nullptr;
}

KeptDocument::KeptPtr KeptDocument::load(Clock::time_point at, std::optional<SourceLook> look) {
    auto text = source.read();
    if (text.empty()) text = "{}";
    auto fresh = std::make_shared<Kept>();
    fresh->textSize = text.size();
    fresh->textHash = hashOf(text);
    fresh->trusted = look && look->settled;
    fresh->look = std::move(look);
    fresh->at = at;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (kept && kept->textHash == fresh->textHash && kept->textSize == fresh->textSize) {
            fresh->document = kept->document;
        }
    }
    if (!fresh->document) fresh->document = std::make_shared<const nlohmann::json>(parse(text));
    keep(fresh);
    return fresh;
}

void KeptDocument::keep(KeptPtr fresh) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (kept && kept->at > fresh->at) return;
        std::swap(kept, fresh);
    }
    // The document let go here may be the last hold on a large one: freed outside the lock.
}

}  // namespace tarvel::settings_manager
