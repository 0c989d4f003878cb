/*
 * Implements the tests' channel type. The Add, Configure and Send task types take over the
 * server's generic tasks and validate the settings and actions described in TestChannel.h.
 * TestChannel accepts tasks in processTask on the server's thread and posts them to its own
 * io_context. Its settings, isOpen, sendsStopped and held are changed only by those posted
 * operations, by stopSends' posted handler and by syncRequest. A process-wide EndMeeting counts
 * how many channel ends overlap.
 */
#include "TestChannel.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>

#include "base/EnumNames.h"
#include "communication/ChannelResource.h"
#include "communication/ChannelTypes.h"
#include "communication/CommunicationServerError.h"

namespace tarvel::test {
namespace {

using nlohmann::json;
using comm::CommunicationServerError;

// The result text that each successful open, close and configure stores.
const std::string kNull = json{{"value", nullptr}}.dump();

// Example: {"port":1} fails because the port is not a string. {"port":"A","description":"other"}
// fails because a description must be exactly "fails" or "text".
bool validSettings(const json& info) {
    if (!info.is_object() || !info.contains("port") || !info["port"].is_string()) return false;
    for (const auto* number : {"openError", "endTogetherWith"}) {
        if (info.contains(number) && !info[number].is_number_integer()) return false;
    }
    if (!info.contains("description")) return true;
    const auto& description = info["description"];
    return description == "fails" || description == "text";
}

// Returns false so that parse can be written as `valid || refuse(*this)`.
bool refuse(comm::TaskBase& task) {
    task.setError(CommunicationServerError::INVALID_PARAMS);
    return false;
}

/// The channel type's own task, taken over from the generic one and parsed; null when the
/// parse failed (its error is stored).
template <typename Own, typename Generic>
std::shared_ptr<Own> takeOver(const std::shared_ptr<comm::TaskBase>& task) {
    // dynamic_cast throws std::bad_cast if the task is not a Generic. When parse fails, own is
    // dropped, but the error is already stored, so the waiter gets that error and not
    // broken_promise.
    auto own = std::make_shared<Own>(std::move(dynamic_cast<Generic&>(*task)));
    return own->parse() ? own : nullptr;
}

/// Where the ends of "endTogetherWith" channels meet.
struct EndMeeting {
    std::mutex mutex;
    std::condition_variable arrival;
    int begun = 0;
    int met = 0;
};

EndMeeting& endMeeting() {
    static EndMeeting meeting;
    return meeting;
}

// Each end counts itself as begun and wakes the others. It counts as met only if begun reaches
// together within 2 s.
void meetAtEnd(int together) {
    auto& meeting = endMeeting();
    std::unique_lock<std::mutex> lock(meeting.mutex);
    ++meeting.begun;
    meeting.arrival.notify_all();
    // One after the other, the first would wait here alone until the limit.
    if (meeting.arrival.wait_for(lock, std::chrono::seconds(2), [&] { return meeting.begun >= together; })) {
        ++meeting.met;
    }
}

}  // namespace

int TestChannel::endsThatMetTheOthers() {
    std::lock_guard<std::mutex> lock(endMeeting().mutex);
    return endMeeting().met;
}

void TestChannel::resetEndMeeting() {
    std::lock_guard<std::mutex> lock(endMeeting().mutex);
    endMeeting().begun = 0;
    endMeeting().met = 0;
}

// The generic add task is moved into the test type, which takes over its promise.
std::shared_ptr<comm::AddChannelTask> AddTestChannelTask::create(std::shared_ptr<comm::AddChannelTask> generic) {
    return std::make_shared<AddTestChannelTask>(std::move(*generic));
}

bool AddTestChannelTask::parse() { return validSettings(channelInfo) || refuse(*this); }

bool ConfigureTestChannelTask::parse() { return validSettings(channelInfo) || refuse(*this); }

// A protocolData that is not an object, or has no "action", is a plain echo. A named action must
// be a string from the set; for example "unknown" is refused with INVALID_PARAMS.
bool SendTestChannelTask::parse() {
    static const std::set<std::string> actions = {"hold", "release", "drop", "throw", "throwOnAccept"};
    if (!protocolData.is_object() || !protocolData.contains("action")) return true;
    const auto& named = protocolData["action"];
    if (!named.is_string() || actions.count(named.get<std::string>()) == 0) return refuse(*this);
    action = named.get<std::string>();
    return true;
}

// The task must be the AddTestChannelTask made by create, and its settings are copied into the
// channel.
std::shared_ptr<comm::ChannelBase> TestChannel::create(std::shared_ptr<comm::AddChannelTask> task) {
    return std::make_shared<TestChannel>(dynamic_cast<AddTestChannelTask&>(*task).getSettings());
}

// The port string is both the channel's one resource and its name.
TestChannel::TestChannel(const json& settings)
    : ChannelBase(comm::kHartModemChannel, {comm::CommPortResource::create(settings["port"].get<std::string>())},
                  settings["port"].get<std::string>()),
      settings(settings) {}

// The held deque is emptied inside syncRequest, on the channel's thread. A send gets
// sendsStoppedError if stopSends already ran, otherwise CHANNEL_ID_NOT_FOUND.
TestChannel::~TestChannel() {
    int together = 0;
    syncRequest([this, &together] {
        isOpen = false;
        const auto error =
            sendsStopped ? sendsStoppedError() : make_error_code(CommunicationServerError::CHANNEL_ID_NOT_FOUND);
        for (const auto& task : held) task->setError(error);
        held.clear();
        together = settings.value("endTogetherWith", 0);
    });
    // On the ending thread, not the channel's: its loop never waits.
    if (together != 0) meetAtEnd(together);
    // The channel stops only after the meeting, so the ends of overlapping channels can wait for
    // one another.
    stop();
}

template <typename Task>
void TestChannel::post(void (TestChannel::*operation)(std::shared_ptr<Task>), std::shared_ptr<Task> task) {
    boost::asio::post(ioContext, [this, operation, task = std::move(task)] { (this->*operation)(task); });
}

// Send and configure tasks are taken over and parsed first; a failed parse already holds its
// error, so nothing is posted. Open and close tasks are posted as they arrive.
void TestChannel::processTask(std::shared_ptr<comm::TaskBase> task) {
    switch (task->getType()) {
        case comm::SEND:
            if (auto own = takeOver<SendTestChannelTask, comm::SendChannelTask>(task)) {
                // Thrown before posting, so the task never reaches the channel and its promise is
                // never set.
                if (own->getAction() == "throwOnAccept") throw std::runtime_error("accept failed");
                post(&TestChannel::send, std::move(own));
            }
            return;
        case comm::CONFIGURE:
            if (auto own = takeOver<ConfigureTestChannelTask, comm::ConfigureChannelTask>(task)) {
                post(&TestChannel::configure, std::move(own));
            }
            return;
        case comm::OPEN:
            post(&TestChannel::open, std::move(task));
            return;
        case comm::CLOSE:
            post(&TestChannel::close, std::move(task));
            return;
        default:
            // ADD, REMOVE and any other type throw here.
            throw std::out_of_range("map::at");
    }
}

// "fails" throws inside syncRequest, and "text" returns a JSON string. Otherwise the result is an
// object without channelId, holding the settings, the channel type's name and isOpen.
json TestChannel::toJson() {
    json description;
    syncRequest([&] {
        const auto mode = settings.value("description", std::string());
        if (mode == "fails") throw std::runtime_error("no description");
        if (mode == "text") {
            description = "not an object";
            return;
        }
        description = {{"channelInfo", settings},
                       {"channelType", zef_server::enumToName(comm::channelTypeNames, getChannelType())},
                       {"isOpen", isOpen}};
    });
    return description;
}

void TestChannel::open(std::shared_ptr<comm::TaskBase> task) {
    if (!isOpen) {
        // A nonzero openError fails each open of a closed channel; the channel stays closed.
        if (const int code = settings.value("openError", 0)) {
            task->setError(comm::make_error_code(code));
            return;
        }
        isOpen = true;
    }
    task->setResult(kNull);
}

void TestChannel::close(std::shared_ptr<comm::TaskBase> task) {
    isOpen = false;
    task->setResult(kNull);
}

// Refused while open. Otherwise the settings are replaced whole, so a switch left out of the new
// settings is gone.
void TestChannel::configure(std::shared_ptr<ConfigureTestChannelTask> task) {
    if (isOpen) {
        task->setError(CommunicationServerError::CHANNEL_IS_OPEN);
        return;
    }
    settings = task->getSettings();
    task->setResult(kNull);
}

// Posted so that sendsStopped and held change only on the channel's thread. A second call finds
// held empty and only sets the flag again.
void TestChannel::stopSends() {
    boost::asio::post(ioContext, [this] {
        sendsStopped = true;
        for (const auto& task : held) task->setError(sendsStoppedError());
        held.clear();
    });
}

// A closed channel is checked first, so a stopped, closed channel answers CHANNEL_IS_CLOSED.
void TestChannel::send(std::shared_ptr<SendTestChannelTask> task) {
    if (!isOpen) {
        task->setError(CommunicationServerError::CHANNEL_IS_CLOSED);
        return;
    }
    if (sendsStopped) {
        task->setError(sendsStoppedError());
        return;
    }
    const auto answer = [](SendTestChannelTask& sent) {
        sent.setResult(json{{"channelId", sent.getChannelId()}, {"protocolData", sent.getRequest()}}.dump(2));
    };
    const auto& action = task->getAction();
    if (action == "hold") {
        held.push_back(std::move(task));
    } else if (action == "drop") {
        // Dropping the last reference destroys the task without a result, which breaks its
        // waiter's promise.
        task.reset();
    } else if (action == "throw") {
        throw std::runtime_error("send failed");
    } else {
        // Held sends are answered in arrival order before the release itself.
        if (action == "release") {
            for (const auto& waiting : held) answer(*waiting);
            held.clear();
        }
        answer(*task);
    }
}

}  // namespace tarvel::test
