#pragma once
// A channel list that a pass could not store before it ended (a full disk, say). A reload hands
// it to the next pass, whose communication server restores it in place of the older list that
// the settings file still holds, and stores it: otherwise a channel the user closed would be
// opened again, and nothing would store the list once there is room. Any thread.

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::communication_server {

class OwedChannelList {
public:
    OwedChannelList() = default;
    /// A list still owed is lost now: logged ("Store channels error: ...").
    ~OwedChannelList();
    OwedChannelList(const OwedChannelList&) = delete;
    OwedChannelList& operator=(const OwedChannelList&) = delete;

    /// The pass that ends now is followed by another, which takes what is put: told before the
    /// pass's components go.
    void expectNextPass();
    /// Keeps `list` (what a store would have written) owed to the settings file `file` for the
    /// next pass. False, keeping nothing, when no pass is expected.
    bool put(const std::string& file, nlohmann::json list);
    /// The list owed to `file`, taken; no further pass is expected from now on until told again.
    /// A list owed to another file (a reload that names another settings file) is lost, logged.
    std::optional<nlohmann::json> take(const std::string& file);

private:
    std::mutex mutex;
    bool nextPass = false;
    std::string owedFile;
    std::optional<nlohmann::json> owed;
};

}  // namespace tarvel::communication_server
