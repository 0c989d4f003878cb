#include "settings/SettingsManager.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <system_error>
#include <utility>

#include "base/Loggers.h"
#include "helpers/JsonDepth.h"
#include "helpers/JsonText.h"
#include "settings/FileSource.h"
#include "settings/SettingsManagerError.h"

namespace tarvel::settings_manager {
namespace {

using nlohmann::json;
using zef_server::loggers::settingsManager;

[[noreturn]] void throwJsonError() {
    throw std::system_error(make_error_code(SettingsManagerError::JSON_PROCESSING_ERROR));
}

std::string pointerText(const std::string& section) { return section.empty() ? section : "/" + section; }

constexpr int kIndent = 2;

std::string serialise(const json& value) { return value.dump(kIndent, ' ', false, json::error_handler_t::strict); }

const std::string kAbsent = "{}";

bool isIndex(const std::string& token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The unescaped tokens of the pointer, first to last.
std::deque<std::string> tokensOf(json::json_pointer pointer) {
    std::deque<std::string> tokens;
    while (!pointer.empty()) {
        tokens.push_front(pointer.back());
        pointer.pop_back();
    }
    return tokens;
}

// The creating access fills an array with nulls up to the index it is given, so an index far
// past the end would make the document huge, and so would a chain of such indexes, one a level
// ("1023/1023/..."): refuse a write that would create more elements, over all levels together,
// before the document is touched. Tokens the library itself refuses are left for it to report.
void checkGrowth(const json& document, const std::deque<std::string>& tokens) {
    std::size_t created = 0;
    const auto create = [&created](std::size_t elements) {
        if (elements > SettingsManager::kMaxArrayGrowth - created) throwJsonError();
        created += elements;
    };
    const json* current = &document;  // null once the walk has left what exists
    for (const auto& token : tokens) {
        if (current != nullptr && current->is_object()) {
            const auto found = current->find(token);
            current = found != current->end() ? &*found : nullptr;
            continue;
        }
        const bool array = current != nullptr && current->is_array();
        if (!array && current != nullptr && !current->is_null()) return;  // a primitive: refused below
        if (token == "-") {  // appends one element
            create(1);
            current = nullptr;
            continue;
        }
        if (!isIndex(token)) {  // makes an object
            current = nullptr;
            continue;
        }
        const std::size_t size = array ? current->size() : 0;
        std::size_t index = 0;
        for (const char digit : token) {
            const auto value = static_cast<std::size_t>(digit - '0');
            if (index > (std::numeric_limits<std::size_t>::max() - value) / 10) throwJsonError();
            index = index * 10 + value;
        }
        if (index >= size) create(index - size + 1);
        current = index < size ? &(*current)[index] : nullptr;
    }
}

[[noreturn]] void throwTooLarge(std::size_t bound) {
    settingsManager()->error("Settings not written: they would take more than {} bytes", bound);
    throwJsonError();
}

}  // namespace

std::shared_ptr<SettingsManager> SettingsManager::create(const std::filesystem::path& path,
                                                         zef_server::StoreCheck check) {
    return std::make_shared<SettingsManager>(FileSource::create(path), kMaxDocumentBytes, std::move(check));
}

SettingsManager::SettingsManager(std::shared_ptr<SourceBase> source, std::size_t maxDocumentBytes,
                                 zef_server::StoreCheck check)
    : maxDocumentBytes(maxDocumentBytes),
      check(std::move(check)),
      source(std::move(source)),
      kept(*this->source, &SettingsManager::parseSettings) {
    settingsManager()->trace("Started");
}

SettingsManager::~SettingsManager() { settingsManager()->trace("Stopped"); }

std::string SettingsManager::readSection(const std::string& section) {
    // Printed outside any lock: a large section takes a while, and other calls need not wait.
    return *extractSection(*kept.current().document, section);
}

std::optional<std::string> SettingsManager::readSectionUpTo(const std::string& section, std::size_t maxBytes) {
    return extractSection(*kept.current().document, section, maxBytes);
}

void SettingsManager::writeSection(const std::string& section, std::string jsonText) {
    const std::lock_guard<zef_server::TurnQueue> turn(writeTurn);
    // Another process's store over the same file would otherwise write between our read and
    // our write, and one of the two writes would be lost.
    const auto processLock = source->lockForUpdate();
    // A value larger than the bound on its own makes a larger file: refused before anything is
    // parsed, since the write holds the document several times over. The file itself may be at
    // the bound: a write that shrinks it must stay possible.
    if (jsonText.size() > maxDocumentBytes) throwTooLarge(maxDocumentBytes);
    std::shared_ptr<json> document;
    std::string text;
    {
        auto current = kept.current();
        // A value written compactly grows when it is indented; the room asked for is only
        // address space until it is written.
        const auto expectedSize = 2 * (current.textSize + jsonText.size()) + 4096;
        // The kept document is shared with the reads: the write changes a copy.
        document = std::make_shared<json>(*current.document);
        current = {};
        putSection(*document, section, std::move(jsonText));
        try {
            text = helpers::dumpWithRoom(*document, 2, expectedSize);
        } catch (const json::exception&) {
            throwJsonError();
        }
    }
    if (text.size() > maxDocumentBytes) throwTooLarge(maxDocumentBytes);
    if (check) check();  // last, so that nothing comes between it and the write
    kept.write(std::move(document), std::move(text));
}

json SettingsManager::parseSettings(const std::string& text) {
    try {
        return helpers::parseBoundedJson(text, kMaxDocumentDepth);
    } catch (const json::exception&) {
        throwJsonError();
    } catch (const helpers::JsonTooDeep&) {
        throwJsonError();
    }
}

std::optional<std::string> SettingsManager::extractSection(const json& document, const std::string& section,
                                                          std::optional<std::size_t> maxBytes) {
    try {
        const auto& value = document.at(json::json_pointer(pointerText(section)));
        return maxBytes ? helpers::dumpAtMost(value, kIndent, *maxBytes) : serialise(value);
    } catch (const json::out_of_range&) {
        // Nothing there: no such member, index past the end, a primitive on the way.
        if (maxBytes && *maxBytes < kAbsent.size()) return std::nullopt;
        return kAbsent;
    } catch (const json::exception&) {
        throwJsonError();
    }
}

void SettingsManager::putSection(json& document, const std::string& section, std::string jsonText) {
    try {
        auto value = helpers::parseBoundedJson(jsonText, kMaxValueDepth);
        jsonText = std::string();
        const json::json_pointer pointer(pointerText(section));
        const auto tokens = tokensOf(pointer);
        if (tokens.size() > kMaxSectionDepth) throwJsonError();
        checkGrowth(document, tokens);
        document[pointer] = std::move(value);
    } catch (const json::exception&) {
        throwJsonError();
    } catch (const helpers::JsonTooDeep&) {
        throwJsonError();
    }
}

}  // namespace tarvel::settings_manager
