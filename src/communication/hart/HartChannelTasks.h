#pragma once
// The channel tasks of a "HartModem" channel. Each takes a generic task over (its promise and
// its raw JSON are moved, the rest copied, the creation time included, so the age limit of a
// queued send counts from the original request) and reads the JSON with the HART rules. Made
// and parsed on the communication server's thread; a task that does not parse already holds
// CommunicationServer 12 and is dropped.

#include <memory>
#include <string>

#include "communication/ChannelTasks.h"
#include "communication/hart/HartModemChannelSettings.h"
#include "communication/hart/HartProtocolData.h"

namespace tarvel::communication_server::hart_modem {

/// An add whose "channelInfo" is read into HartModemChannelSettings.
class AddHartModemChannelTask : public AddChannelTask {
public:
    /// Takes `task` over; prefer create.
    explicit AddHartModemChannelTask(AddChannelTask&& task);
    /// The converter of the channel factory for "HartModem": `*task` is left without its
    /// promise and its "channelInfo".
    static std::shared_ptr<AddChannelTask> create(const std::shared_ptr<AddChannelTask>& task);

    /// Reads and validates "channelInfo"; false with CommunicationServer 12 stored.
    bool parse() override;
    HartModemChannelSettings getSettings() const { return settings; }
    /// The port name as given, untrimmed.
    std::string getPortName() const { return settings.serialPortSettings.name; }

private:
    HartModemChannelSettings settings;
};

/// A configure whose "channelInfo" is read into HartModemChannelSettings from the built-in
/// defaults, never from the channel's current settings.
class ConfigureHartModemChannelTask : public ConfigureChannelTask {
public:
    explicit ConfigureHartModemChannelTask(ConfigureChannelTask&& task);
    static std::shared_ptr<ConfigureHartModemChannelTask> create(const std::shared_ptr<ConfigureChannelTask>& task);

    /// Reads and validates "channelInfo"; false with CommunicationServer 12 stored.
    bool parse() override;
    HartModemChannelSettings getSettings() const { return settings; }

private:
    HartModemChannelSettings settings;
};

/// A send whose "protocolData" is read into the HART request.
class SendHartModemChannelTask : public SendChannelTask {
public:
    explicit SendHartModemChannelTask(SendChannelTask&& task);
    static std::shared_ptr<SendHartModemChannelTask> create(const std::shared_ptr<SendChannelTask>& task);

    /// Reads and checks "protocolData"; false with CommunicationServer 12 stored. Command 31
    /// with fewer than two data bytes is refused as well: any receiver reads 31 as the marker
    /// of an extended command, so such a frame could never pair with an answer.
    bool parse() override;
    HartProtocolData getProtocolData() const { return protocolData; }

private:
    HartProtocolData protocolData;
};

}  // namespace tarvel::communication_server::hart_modem
