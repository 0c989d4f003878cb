/*
 * Holds at most one channel list between passes, behind a mutex: put keeps it only after
 * expectNextPass, take hands it over once and only for the same file, and the destructor logs a
 * list nobody took.
 */
#include "communication/OwedChannelList.h"

#include <utility>

#include "base/Loggers.h"

namespace tarvel::communication_server {

using zef_server::loggers::commManager;

OwedChannelList::~OwedChannelList() {
    if (owed) commManager()->error("Store channels error: the server stops without the channel list stored; file '{}'", owedFile);
}

void OwedChannelList::expectNextPass() {
    std::lock_guard lock(mutex);
    nextPass = true;
}

bool OwedChannelList::put(const std::string& file, nlohmann::json list) {
    std::lock_guard lock(mutex);
    if (!nextPass) return false;
    // A second put replaces both the file and the list kept before it.
    owedFile = file;
    owed = std::move(list);
    return true;
}

std::optional<nlohmann::json> OwedChannelList::take(const std::string& file) {
    std::lock_guard lock(mutex);
    // Cleared even when nothing is owed, so a put after this take is refused until expectNextPass
    // is called again.
    nextPass = false;
    if (!owed) return std::nullopt;
    auto list = std::exchange(owed, std::nullopt);
    if (file == owedFile) return list;
    commManager()->error("Store channels error: the channel list owed to '{}' is not stored, this pass's settings file is '{}'",
                         owedFile, file);
    return std::nullopt;
}

}  // namespace tarvel::communication_server
