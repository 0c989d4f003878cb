/*
 * Tests how channel resources compare, when two channels conflict over a resource, and how channel
 * types map to names and back. TestChannel is a bare ChannelBase that ignores tasks and describes
 * itself only by its type name, so each test sees ChannelBase's own behaviour.
 */
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "base/GenericError.h"
#include "communication/ChannelBase.h"
#include "communication/ChannelTypes.h"
#include "support/ExpectError.h"

namespace {

namespace comm = tarvel::communication_server;
using comm::ChannelResource;
using comm::CommPortResource;
using comm::TcpPortResource;
using Resources = comm::ChannelBase::Resources;

class TestChannel final : public comm::ChannelBase {
public:
    explicit TestChannel(const Resources& resources, int type = comm::kHartModemChannel)
        : ChannelBase(type, resources, "test") {}
    // stop() runs here while the derived object is still whole.
    ~TestChannel() override { stop(); }
    void processTask(std::shared_ptr<comm::TaskBase>) override {}
    nlohmann::json toJson() override {
        return {{"channelType", tarvel::zef_server::enumToName(comm::channelTypeNames, getChannelType())}};
    }
};

std::shared_ptr<ChannelResource> port(const char* name) { return CommPortResource::create(name); }
std::shared_ptr<ChannelResource> tcp(int number) { return TcpPortResource::create(number); }
// A plain ChannelResource carries only a type, with no port name or number.
std::shared_ptr<ChannelResource> base(int type) { return std::make_shared<ChannelResource>(type); }

TEST(ChannelResource, Equality) {
    const struct {
        const char* name;
        std::shared_ptr<ChannelResource> a, b;
        bool equal;
    } cases[] = {
        {"same port name", port("/dev/ttyUSB0"), port("/dev/ttyUSB0"), true},
        {"port names differing in case", port("COM1"), port("com1"), false},
        {"different port names", port("/dev/ttyS0"), port("/dev/ttyS1"), false},
        {"empty port names", port(""), port(""), true},
        {"port and tcp", port("502"), tcp(502), false},
        {"tcp and port", tcp(0), port(""), false},
        {"same tcp port", tcp(502), tcp(502), true},
        {"different tcp ports", tcp(502), tcp(503), false},
        {"base classes of one type", base(7), base(7), true},
        {"base classes of two types", base(0), base(1), false},
        {"base class and port of its type", base(0), port("COM1"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // equals is called from a's side. The cases show that names compare case-sensitively, two
        // empty names match, resources of different types never match, and a plain resource
        // matches any resource of its type.
        EXPECT_EQ(c.a->equals(*c.b), c.equal);
    }
    // A type-0 resource that is no serial port breaks the one-class-per-type rule.
    EXPECT_THROW(port("COM1")->equals(*base(0)), std::bad_cast);
    // By the case table, serial ports are type 0 and TCP ports type 1; a TCP port fails the same
    // way against a plain type-1 resource.
    EXPECT_THROW(tcp(1)->equals(*base(1)), std::bad_cast);
}

TEST(ChannelBase, ChannelsConflictWhenTheyShareAResource) {
    const struct {
        const char* name;
        Resources held, added;
        bool conflict;
    } cases[] = {
        {"same serial port", {port("/dev/ttyUSB0")}, {port("/dev/ttyUSB0")}, true},
        {"other serial port", {port("/dev/ttyUSB0")}, {port("/dev/ttyUSB1")}, false},
        {"port names differing in case", {port("COM1")}, {port("com1")}, false},
        {"held has none", {}, {port("COM1")}, false},
        {"added has none", {port("COM1")}, {}, false},
        {"neither has any", {}, {}, false},
        {"one of several shared", {port("COM1"), tcp(502)}, {tcp(503), tcp(502)}, true},
        {"several, none shared", {port("COM1"), tcp(502)}, {port("COM2"), tcp(503)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestChannel held(c.held);
        const TestChannel added(c.added);
        // Conflict is checked both ways and must agree. One shared resource is enough, and a
        // channel without resources never conflicts.
        EXPECT_EQ(held.conflictsWith(added), c.conflict);
        EXPECT_EQ(added.conflictsWith(held), c.conflict);
    }
}

TEST(ChannelBase, ChannelTypeNames) {
    using tarvel::zef_server::enumToName;
    using tarvel::zef_server::nameToEnum;
    // Exactly two names, for types 0 and 1.
    EXPECT_EQ(comm::channelTypeNames.size(), 2u);
    EXPECT_EQ(nameToEnum(comm::channelTypeNames, "HartModem"), 0);
    EXPECT_EQ(enumToName(comm::channelTypeNames, 0), "HartModem");
    EXPECT_EQ(nameToEnum(comm::channelTypeNames, enumToName(comm::channelTypeNames, 1)), 1);
    // Only type 0's name is fixed by the test; type 1's is checked by a round trip.
    EXPECT_NE(enumToName(comm::channelTypeNames, 1), "HartModem");
    const auto typeConversion = make_error_code(tarvel::generic_error::GenericError::TYPE_CONVERSION_ERROR);
    // An index past the table and a name in another case both fail with TYPE_CONVERSION_ERROR.
    tarvel::test::expectSystemError([] { enumToName(comm::channelTypeNames, 2); }, typeConversion);
    tarvel::test::expectSystemError([] { nameToEnum(comm::channelTypeNames, "hartmodem"); }, typeConversion);

    TestChannel channel({port("COM1")});
    EXPECT_EQ(channel.getChannelType(), comm::kHartModemChannel);
    // toJson gives the type's name, not its number.
    EXPECT_EQ(channel.toJson()["channelType"], "HartModem");
    EXPECT_EQ(channel.getName(), "test");
}

}  // namespace
