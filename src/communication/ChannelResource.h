#pragma once
// Things that at most one channel may hold at a time. The channel manager refuses a new channel
// that holds a resource equal to one a held channel has. Each resource type value belongs to
// exactly one class; `equals` relies on that.

#include <memory>
#include <string>

namespace tarvel::communication_server {

class ChannelResource {
public:
    static constexpr int kCommPort = 0;
    static constexpr int kTcpPort = 1;

    explicit ChannelResource(int resourceType) : resourceType(resourceType) {}
    virtual ~ChannelResource() = default;

    /// Here: the same resource type.
    virtual bool equals(const ChannelResource& other) const;
    int getResourceType() const { return resourceType; }

private:
    const int resourceType;
};

/// A serial port, by its name byte for byte (letter case counts; two empty names are equal).
class CommPortResource final : public ChannelResource {
public:
    explicit CommPortResource(const std::string& portName);
    static std::shared_ptr<CommPortResource> create(const std::string& portName);

    /// False for another type; std::bad_cast for a type-0 resource of another class.
    bool equals(const ChannelResource& other) const override;
    const std::string& getPortName() const { return portName; }

private:
    const std::string portName;
};

/// A TCP port, by its number. No channel type uses one yet.
class TcpPortResource final : public ChannelResource {
public:
    explicit TcpPortResource(int portNumber);
    static std::shared_ptr<TcpPortResource> create(int portNumber);

    /// False for another type; std::bad_cast for a type-1 resource of another class.
    bool equals(const ChannelResource& other) const override;
    int getPortNumber() const { return portNumber; }

private:
    const int portNumber;
};

}  // namespace tarvel::communication_server
