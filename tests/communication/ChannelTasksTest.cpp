/*
 * Checks how each channel task class parses its JSON parameter text. A table of rows gives a task
 * kind, the text and the expected outcome, and one parameterized test runs every row through parse
 * and compares the result field by field. A valid parse must leave the task's future unset. An
 * invalid one must already have stored a CommunicationServer error, which every bad row expects to
 * be 12. No row may log anything. For add, configure and send, the parsed task is also moved into
 * a second object, and its fields and JSON payload are read from that copy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "communication/ChannelTasks.h"
#include "communication/CommunicationServerError.h"
#include "support/LogCapture.h"

namespace {

namespace comm = tarvel::communication_server;
using nlohmann::json;
using namespace std::chrono_literals;

/// A channel type's own task: made by moving a parsed generic task into it, reading the JSON it
/// was handed.
template <typename Generic>
class Taken final : public Generic {
public:
    // Forwards the text unchanged; parsed calls parse on the object separately afterwards.
    explicit Taken(const std::string& params) : Generic(params) {}
    // Moves the generic part, payload included; parsedAndTaken then checks that the source's
    // payload reads as null, which is how nlohmann::json leaves a moved-from value.
    Taken(Taken&& generic) : Generic(std::move(generic)) {}
    const json& payload() const {
        // Chosen at compile time: send tasks expose protocolData, and every other Generic used
        // here exposes channelInfo.
        if constexpr (std::is_same_v<Generic, comm::SendChannelTask>) {
            return this->protocolData;
        } else {
            return this->channelInfo;
        }
    }
};

// One enumerator per task class; parse maps each to its class.
enum class Kind { Add, Configure, Send, Open, Close, Remove };

// Fields a kind does not fill keep their defaults, and the test compares all five. So a configure
// row expects channelType 0, and an open row expects a null payload.
struct Outcome {
    int error = 0;  // the stored "CommunicationServer" code; 0: valid, nothing stored
    // Empty for an add that gave no channelId; the fill lambdas copy getChannelId straight in.
    std::optional<int> channelId;
    json payload;  // "channelInfo" or "protocolData", as the taken-over task sees it
    // Read only by add: in the rows below "HartModem" gives 0 and "HartIp" gives 1.
    int channelType = 0;
    // Set only for configure, and empty there when the text has no isOpen key.
    std::optional<bool> isOpen;
};

// One table entry; name becomes the gtest case name, so it must be unique and use only letters,
// digits and underscores.
struct Row {
    std::string name;
    Kind kind;
    std::string params;
    Outcome expected;
};

// Lets gtest print a row as its text, cut to 100 characters, so the 100000-deep rows do not flood
// a failure message.
void PrintTo(const Row& row, std::ostream* out) {
    *out << (row.params.size() <= 100 ? row.params : row.params.substr(0, 100) + "...");
}

/// A value `levels` arrays deep, or `levels` objects deep ({"a":{"a":...}}).
std::string deepArrays(int levels) {
    // For levels 3 this gives [[[]]].
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}
// For levels 3 the loop adds the prefix twice, giving {"a":{"a":{}}}; callers pass at least 1.
std::string deepObjects(int levels) {
    std::string text;
    for (int i = 1; i < levels; ++i) text += R"({"a":)";
    return text + "{}" + std::string(static_cast<std::size_t>(levels - 1), '}');
}

// A row expected to parse: error 0 and the given fields, with payload null, channelType 0 and no
// isOpen unless passed.
Row ok(const char* name, Kind kind, const std::string& params, std::optional<int> id, json payload = nullptr,
       int channelType = 0, std::optional<bool> isOpen = {}) {
    return {name, kind, params, {0, id, std::move(payload), channelType, isOpen}};
}
// A row expected to fail with code 12, Invalid params, with every other field at its default,
// since a failed parse fills nothing.
Row bad(const std::string& name, Kind kind, const std::string& params) { return {name, kind, params, {12, {}, nullptr, 0, {}}}; }

/// Parses like the communication server, then hands a valid task over like a channel type.
template <typename Task, typename Fill>
Outcome parsed(const std::string& params, Fill fill) {
    // The future is taken before parse, so an error stored during parsing is already waiting on
    // it.
    auto task = std::make_shared<Task>(params);
    auto future = task->getFuture();
    Outcome outcome;
    // A failed parse must have set the future at once, so wait_for(0s) reports ready. Its error
    // must belong to the CommunicationServer category, and only its value is kept.
    if (!task->parse()) {
        EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
        const auto error = future.get().error;
        EXPECT_EQ(&error.category(), &comm::errorCategory());
        outcome.error = error.value();
        return outcome;
    }
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout) << "a valid parse stores nothing";
    // fill copies the kind's accessors into outcome; the payload is left to parsedAndTaken.
    fill(*task, outcome);
    return outcome;
}

// Parses as Taken<Generic> so the parsed object can be moved from, then reads every field from the
// moved-into copy. This shows that the move keeps the id, type and isOpen set by parse, not only
// the JSON.
template <typename Generic, typename Fill>
Outcome parsedAndTaken(const std::string& params, Fill fill) {
    return parsed<Taken<Generic>>(params, [&](Taken<Generic>& generic, Outcome& outcome) {
        // Moving after parse is the case under test: whatever parse stored in generic has to
        // arrive in taken.
        const Taken<Generic> taken(std::move(generic));
        EXPECT_TRUE(generic.payload().is_null()) << "the JSON is moved, not copied";
        fill(taken, outcome);
        // Read last and from taken, after the source was checked to be emptied.
        outcome.payload = taken.payload();
    });
}

// For open, close and remove, which carry only a channel id and no payload.
template <typename Task>
Outcome parsedId(const std::string& params) {
    return parsed<Task>(params, [](const Task& task, Outcome& outcome) { outcome.channelId = task.getChannelId(); });
}

// Dispatches on kind; the lambdas take const auto& because each call hands them a different Taken
// type.
Outcome parse(Kind kind, const std::string& params) {
    switch (kind) {
        case Kind::Add:
            return parsedAndTaken<comm::AddChannelTask>(params, [](const auto& task, Outcome& outcome) {
                outcome.channelId = task.getChannelId();
                outcome.channelType = task.getChannelType();
            });
        case Kind::Configure:
            return parsedAndTaken<comm::ConfigureChannelTask>(params, [](const auto& task, Outcome& outcome) {
                outcome.channelId = task.getChannelId();
                outcome.isOpen = task.getIsOpen();
            });
        case Kind::Send:
            return parsedAndTaken<comm::SendChannelTask>(
                params, [](const auto& task, Outcome& outcome) { outcome.channelId = task.getChannelId(); });
        case Kind::Open:
            return parsedId<comm::OpenChannelTask>(params);
        case Kind::Close:
            return parsedId<comm::CloseChannelTask>(params);
        case Kind::Remove:
            return parsedId<comm::RemoveChannelTask>(params);
    }
    // Reached only for a value outside the six enumerators, and then reports a valid parse with
    // nothing filled.
    return {};
}

// Returns the hand-written rows followed by 48 generated ones: six kinds times eight malformed
// texts.
std::vector<Row> rows() {
    using K = Kind;
    // Ids follow int conversion: 2.9 truncates to 2, -0.5 to 0, and 4294967296 keeps its low 32
    // bits to give 0. By contrast, 2147483648 turns negative and is refused, as is any float
    // outside the int range.
    std::vector<Row> rows = {
        // channel ids, read like the JSON library reads an int
        ok("id_zero_open", K::Open, R"({"channelId":0})", 0),
        ok("id_zero_close", K::Close, R"({"channelId":0})", 0),
        ok("id_zero_remove", K::Remove, R"({"channelId":0})", 0),
        ok("id_largest", K::Open, R"({"channelId":2147483647})", 2147483647),
        ok("id_true", K::Open, R"({"channelId":true})", 1),
        ok("id_false", K::Open, R"({"channelId":false})", 0),
        ok("id_float_truncated", K::Open, R"({"channelId":2.9})", 2),
        ok("id_small_negative_float", K::Open, R"({"channelId":-0.5})", 0),
        ok("id_largest_float", K::Open, R"({"channelId":2147483647.9})", 2147483647),
        ok("id_low_32_bits", K::Open, R"({"channelId":4294967296})", 0),
        bad("id_negative", K::Open, R"({"channelId":-1})"),
        bad("id_negative_after_32_bits", K::Open, R"({"channelId":2147483648})"),
        bad("id_largest_unsigned", K::Open, R"({"channelId":18446744073709551615})"),
        bad("id_float_beyond_int", K::Open, R"({"channelId":1e10})"),
        bad("id_float_below_int", K::Open, R"({"channelId":-1e10})"),
        bad("id_float_just_beyond_int", K::Remove, R"({"channelId":2147483648.0})"),
        bad("id_text", K::Open, R"({"channelId":"1"})"),
        bad("id_null", K::Close, R"({"channelId":null})"),
        bad("id_array", K::Close, R"({"channelId":[1]})"),
        bad("id_object", K::Remove, R"({"channelId":{}})"),
        bad("id_absent", K::Remove, R"({"channel":1})"),
        bad("id_key_case", K::Remove, R"({"ChannelId":1})"),
        // add
        ok("add", K::Add, R"({"channelType":"HartModem","channelInfo":{"preambles":5}})", {}, {{"preambles", 5}}),
        ok("add_with_id", K::Add, R"({"channelId":5,"channelType":"HartModem","channelInfo":{}})", 5, json::object()),
        ok("add_type_without_channel", K::Add, R"({"channelType":"HartIp","channelInfo":1})", {}, 1, 1),
        ok("add_info_null", K::Add, R"({"channelType":"HartModem","channelInfo":null})", {}),
        ok("add_ignores_is_open", K::Add, R"({"channelType":"HartModem","channelInfo":[],"isOpen":"x"})", {},
           json::array()),
        bad("add_id_null", K::Add, R"({"channelId":null,"channelType":"HartModem","channelInfo":{}})"),
        bad("add_id_negative", K::Add, R"({"channelId":-3,"channelType":"HartModem","channelInfo":{}})"),
        bad("add_id_float_beyond_int", K::Add, R"({"channelId":1e10,"channelType":"HartModem","channelInfo":{}})"),
        bad("add_type_case", K::Add, R"({"channelType":"hartmodem","channelInfo":{}})"),
        bad("add_type_unknown", K::Add, R"({"channelType":"Modbus","channelInfo":{}})"),
        bad("add_type_number", K::Add, R"({"channelType":0,"channelInfo":{}})"),
        bad("add_type_absent", K::Add, R"({"channelInfo":{}})"),
        bad("add_info_absent", K::Add, R"({"channelType":"HartModem"})"),
        // configure
        ok("configure", K::Configure, R"({"channelId":1,"channelInfo":{"retries":3}})", 1, {{"retries", 3}}),
        ok("configure_is_open", K::Configure, R"({"channelId":1,"isOpen":true,"channelInfo":{}})", 1, json::object(),
           0, true),
        ok("configure_info_null", K::Configure, R"({"channelId":1,"channelInfo":null})", 1),
        ok("configure_ignores_type", K::Configure, R"({"channelId":1,"channelType":5,"channelInfo":"x"})", 1, "x"),
        bad("configure_is_open_number", K::Configure, R"({"channelId":1,"isOpen":1,"channelInfo":{}})"),
        bad("configure_is_open_text", K::Configure, R"({"channelId":1,"isOpen":"true","channelInfo":{}})"),
        bad("configure_is_open_null", K::Configure, R"({"channelId":1,"isOpen":null,"channelInfo":{}})"),
        bad("configure_info_absent", K::Configure, R"({"channelId":1})"),
        bad("configure_id_negative", K::Configure, R"({"channelId":-1,"channelInfo":{}})"),
        // send
        ok("send", K::Send, R"({"channelId":2,"protocolData":{"command":0}})", 2, {{"command", 0}}),
        ok("send_data_array", K::Send, R"({"channelId":2,"protocolData":[1]})", 2, {1}),
        ok("send_data_text", K::Send, R"({"channelId":2,"protocolData":"x"})", 2, "x"),
        ok("send_data_null", K::Send, R"({"channelId":2,"protocolData":null})", 2),
        bad("send_data_absent", K::Send, R"({"channelId":2})"),
        bad("send_id_text", K::Send, R"({"channelId":"2","protocolData":{}})"),
        // client values nest at most 256 levels; deeper ones would exhaust the stack when copied
        ok("add_info_256_arrays_deep", K::Add, R"({"channelType":"HartModem","channelInfo":)" + deepArrays(256) + "}",
           {}, json::parse(deepArrays(256))),
        ok("send_data_256_objects_deep", K::Send, R"({"channelId":2,"protocolData":)" + deepObjects(256) + "}", 2,
           json::parse(deepObjects(256))),
        bad("add_info_257_arrays_deep", K::Add, R"({"channelType":"HartModem","channelInfo":)" + deepArrays(257) + "}"),
        bad("configure_info_257_objects_deep", K::Configure, R"({"channelId":1,"channelInfo":)" + deepObjects(257) + "}"),
        bad("configure_info_100000_deep", K::Configure, R"({"channelId":1,"channelInfo":)" + deepArrays(100000) + "}"),
        bad("send_data_100000_deep", K::Send, R"({"channelId":2,"protocolData":)" + deepArrays(100000) + "}"),
        bad("open_ignored_key_100000_deep", K::Open, R"({"channelId":2,"x":)" + deepArrays(100000) + "}"),
    };
    // Text that is not exactly one JSON object fails every class alike.
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"add", K::Add},   {"configure", K::Configure}, {"send", K::Send},
                 {"open", K::Open}, {"close", K::Close},         {"remove", K::Remove}};
    // Each text is invalid for every kind. The trailing-text and comment texts carry every key any
    // kind needs, so only their form is wrong.
    const struct {
        const char* name;
        const char* text;
    } malformed[] = {
        {"empty", ""},
        {"blank", "  "},
        {"array", R"([{"channelId":1}])"},
        {"null", "null"},
        {"number", "1"},
        {"trailing_text", R"({"channelId":1,"channelType":"HartModem","channelInfo":{},"protocolData":{}} x)"},
        {"comment", R"({"channelId":1 /* c */,"channelType":"HartModem","channelInfo":{},"protocolData":{}})"},
        {"cut_off", R"({"channelId":1,)"},
    };
    // Names join kind and text, for example send_cut_off, which keeps them unique.
    for (const auto& k : kinds) {
        for (const auto& m : malformed) rows.push_back(bad(std::string(k.name) + "_" + m.name, k.kind, m.text));
    }
    return rows;
}

// Captures the communication manager's logger for each case, so the test can require that parsing
// logged nothing.
class ChannelTaskParse : public ::testing::TestWithParam<Row> {
protected:
    tarvel::test::LogCapture log{tarvel::zef_server::loggers::commManager()};
};

TEST_P(ChannelTaskParse, StoresItsFieldsOrError12) {
    const auto& row = GetParam();
    const auto outcome = parse(row.kind, row.params);
    // Comparing every field, defaults included, also catches a kind that fills a field it should
    // not.
    EXPECT_EQ(outcome.error, row.expected.error);
    EXPECT_EQ(outcome.channelId, row.expected.channelId);
    EXPECT_EQ(outcome.payload, row.expected.payload);
    EXPECT_EQ(outcome.channelType, row.expected.channelType);
    EXPECT_EQ(outcome.isOpen, row.expected.isOpen);
    EXPECT_TRUE(log.lines().empty()) << "parse logs only unexpected failures";
}

// Names each case after its row, so a failure reads as, for example,
// Params/ChannelTaskParse.StoresItsFieldsOrError12/add_type_case.
INSTANTIATE_TEST_SUITE_P(Params, ChannelTaskParse, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// create builds a task from text; the last check shows it keeps the text as given, even text that
// is not JSON.
TEST(ChannelTasks, CreateMakesTasksOfTheirType) {
    EXPECT_EQ(comm::AddChannelTask::create("{}")->getType(), comm::ADD);
    EXPECT_EQ(comm::ConfigureChannelTask::create("{}")->getType(), comm::CONFIGURE);
    EXPECT_EQ(comm::SendChannelTask::create("{}")->getType(), comm::SEND);
    EXPECT_EQ(comm::OpenChannelTask::create("{}")->getType(), comm::OPEN);
    EXPECT_EQ(comm::CloseChannelTask::create("{}")->getType(), comm::CLOSE);
    EXPECT_EQ(comm::RemoveChannelTask::create("x")->getParams(), "x");
}

}  // namespace
