/*
 * Plays a field device on the master end of a line (`masterFd`). A background thread reads what
 * the code under test writes, cuts it into frames with `Splitter`, logs each one and schedules
 * answers shaped by `Behaviour`. Scheduled answers, burst frames and another master's traffic are
 * written when they fall due. All shared state (log, schedule, behaviour, request counts, last
 * activity) is guarded by `mutex`, which the thread holds except while it polls and reads. Public
 * calls change that state and then `wake()` the thread through a pipe, so it recomputes its
 * deadline; tests follow the log through `frames()` or `waitFor()`.
 */
#include "support/FakeFieldDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace tarvel::test {
namespace {

using Bytes = FakeFieldDevice::Bytes;
using Clock = FakeFieldDevice::Clock;

constexpr std::uint8_t kPreamble = 0xFF;
// The low three bits of a delimiter give the frame type: kBack, kStx or kAck.
constexpr std::uint8_t kBack = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kAck = 0x06;
// A command byte of 31 means the real command number is in the two counted bytes after any status
// bytes.
constexpr std::uint8_t kExtendedCommand = 31;
constexpr std::uint8_t kPrimaryBit = 0x80;
constexpr std::uint8_t kBurstBit = 0x40;
/// Bytes of a frame in progress are forgotten after this much silence.
constexpr auto kGap = std::chrono::milliseconds(20);

/// A frame's fields, from the delimiter on.
struct Fields {
    std::uint8_t delimiter = 0;
    Bytes address;
    Bytes expansion;
    std::uint8_t commandByte = 0;
    Bytes counted;  ///< the bytes the byte count counts

    // Example: delimiter 0x82 gives type 2, kStx.
    std::uint8_t frameType() const { return delimiter & 0x07; }
    // Only STX frames carry no response code and device status; every other type starts its
    // counted bytes with those two.
    bool hasStatus() const { return frameType() != kStx; }
    // A frame counts as extended only when there are enough counted bytes to hold the command
    // number, so command() and data() never read past `counted`.
    bool extended() const { return commandByte == kExtendedCommand && counted.size() >= (hasStatus() ? 4u : 2u); }
    int command() const {
        if (!extended()) return commandByte;
        const std::size_t at = hasStatus() ? 2 : 0;
        // Example: an ACK with counted {0x00, 0x00, 0x02, 0x0B} gives 2 * 256 + 11 = 523.
        return counted[at] * 256 + counted[at + 1];
    }
    /// The counted bytes after the status and extended-command bytes.
    Bytes data() const {
        // Example: an extended ACK skips 4 bytes; if nothing is left after them, the data is
        // empty.
        const std::size_t skip = (hasStatus() ? 2 : 0) + (extended() ? 2 : 0);
        return skip >= counted.size() ? Bytes() : Bytes(counted.begin() + static_cast<long>(skip), counted.end());
    }
};

// Bit 7 of the delimiter chooses a five-byte address over a one-byte one.
std::size_t addressLength(std::uint8_t delimiter) { return (delimiter & 0x80) != 0 ? 5 : 1; }
// Bits 5 and 6 give from 0 to 3 expansion bytes.
std::size_t expansionLength(std::uint8_t delimiter) { return (delimiter >> 5) & 0x03; }
bool isDelimiter(std::uint8_t byte) {
    const auto type = byte & 0x07;
    // Bits 3 and 4 must read 0 or 1 for the byte to count as a delimiter.
    return (type == kBack || type == kStx || type == kAck) && ((byte >> 3) & 0x03) <= 1;
}

/// The fields of a whole frame, preambles included; nothing for bytes that are no frame.
std::optional<Fields> fieldsOf(const Bytes& frame) {
    std::size_t at = 0;
    while (at < frame.size() && frame[at] == kPreamble) ++at;
    // At least one preamble is needed here, although Splitter itself asks for two.
    if (at == 0 || at >= frame.size() || !isDelimiter(frame[at])) return std::nullopt;
    Fields fields;
    fields.delimiter = frame[at++];
    const auto addressEnd = at + addressLength(fields.delimiter);
    const auto expansionEnd = addressEnd + expansionLength(fields.delimiter);
    // After the expansion there must still be a command byte and a byte count.
    if (expansionEnd + 2 > frame.size()) return std::nullopt;
    fields.address.assign(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(addressEnd));
    fields.expansion.assign(frame.begin() + static_cast<long>(addressEnd), frame.begin() + static_cast<long>(expansionEnd));
    fields.commandByte = frame[expansionEnd];
    const std::size_t count = frame[expansionEnd + 1];
    const auto countedAt = expansionEnd + 2;
    // The check byte is neither required nor verified here, and bytes after the counted ones are
    // ignored.
    if (countedAt + count > frame.size()) return std::nullopt;
    fields.counted.assign(frame.begin() + static_cast<long>(countedAt),
                          frame.begin() + static_cast<long>(countedAt + count));
    return fields;
}

/// Delimiter through data, then the check byte.
Bytes frameOf(int preambles, const Fields& fields, std::uint8_t responseCode, std::uint8_t deviceStatus,
              const Bytes& extendedCommand, const Bytes& data) {
    // Reserved whole before the first byte: growing a one-byte vector by insert() makes GCC 12
    // at -O3 report a false -Warray-bounds inside std::vector.
    Bytes body;
    // The 6 covers the delimiter, command byte, byte count, two status bytes and check byte.
    body.reserve(6 + fields.address.size() + fields.expansion.size() + extendedCommand.size() + data.size());
    body.push_back(fields.delimiter);
    body.insert(body.end(), fields.address.begin(), fields.address.end());
    body.insert(body.end(), fields.expansion.begin(), fields.expansion.end());
    body.push_back(fields.commandByte);
    const bool status = fields.frameType() != kStx;
    // The byte count includes the two status bytes only for frames that are not STX.
    body.push_back(static_cast<std::uint8_t>((status ? 2 : 0) + extendedCommand.size() + data.size()));
    if (status) {
        body.push_back(responseCode);
        body.push_back(deviceStatus);
    }
    body.insert(body.end(), extendedCommand.begin(), extendedCommand.end());
    body.insert(body.end(), data.begin(), data.end());
    std::uint8_t check = 0;
    // The check byte is the XOR of every byte from the delimiter through the data; preambles are
    // left out.
    for (const auto byte : body) check ^= byte;
    body.push_back(check);
    // A negative preamble count gives none.
    Bytes frame(static_cast<std::size_t>(std::max(preambles, 0)), kPreamble);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

/// Cuts the bytes the master writes into frames: at least two 0xFF, a valid delimiter, the
/// length that the delimiter and the byte count give. Anything else is skipped.
class Splitter {
public:
    struct Result {
        Bytes frame;
        bool checkOk;
    };

    std::optional<Result> take(std::uint8_t byte) {
        // Before a delimiter the buffer holds only preambles, capped at kMaxPreambles, so a long
        // run of 0xFF cannot grow it.
        if (delimiterAt == 0) {
            if (byte == kPreamble) {
                if (buffer.size() < kMaxPreambles) buffer.push_back(byte);
            } else if (buffer.size() >= 2 && isDelimiter(byte)) {
                delimiterAt = buffer.size();
                buffer.push_back(byte);
            } else {
                clear();
            }
            return std::nullopt;
        }
        buffer.push_back(byte);
        const auto delimiter = buffer[delimiterAt];
        // Example: a short-address STX after 5 preambles has delimiterAt 5 and byteCountAt 5 + 1 +
        // 1 + 0 + 1 = 8.
        const auto byteCountAt = delimiterAt + 1 + addressLength(delimiter) + expansionLength(delimiter) + 1;
        if (buffer.size() <= byteCountAt) return std::nullopt;
        // The total is the byte count's position, the count itself, the counted bytes and the
        // check byte. With a count of 0 in the example above it is 10, so the frame completes on
        // the tenth byte.
        const auto total = byteCountAt + 1 + buffer[byteCountAt] + 1;
        if (buffer.size() < total) return std::nullopt;
        std::uint8_t check = 0;
        for (auto i = delimiterAt; i + 1 < total; ++i) check ^= buffer[i];
        const bool checkOk = check == buffer.back();
        // The returned frame includes its preambles, and the check result rides along with it.
        Result result{std::move(buffer), checkOk};
        clear();
        return result;
    }

    // This is true while only preambles are buffered, so the silence timer in run() also drops
    // stale preambles.
    bool inProgress() const { return !buffer.empty(); }
    void clear() {
        buffer.clear();
        delimiterAt = 0;
    }

private:
    static constexpr std::size_t kMaxPreambles = 20;
    Bytes buffer;
    std::size_t delimiterAt = 0;  ///< 0 while preambles are being counted
};

// Turns a deadline into the relative wait that ppoll takes. It is clamped at zero, so a deadline
// already past polls without waiting.
timespec untilNow(Clock::time_point when) {
    const auto left = std::max(Clock::duration::zero(), when - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

}  // namespace

const FakeFieldDevice::Bytes FakeFieldDevice::kIdentity = {
    0xFE, 0x26, 0x13,               // 254, expanded device type
    5,    7,    1,    3, 0x08, 0x00,  // preambles, HART 7, device, software, hardware + FSK, flags
    0x00, 0x2A, 0x17,               // device id
    5,    4,    0x00, 0x01, 0x00,   // preambles back, device variables, configuration change, status
    0x00, 0x26, 0x00, 0x26, 0x01,   // manufacturer, distributor, process automation profile
};

// Each accessor parses the logged bytes again; bytes that are no frame give false, -1 or 0.
bool FakeFieldDevice::Frame::primaryMaster() const {
    const auto fields = fieldsOf(bytes);
    return fields && (fields->address[0] & kPrimaryBit) != 0;
}

bool FakeFieldDevice::Frame::burstBit() const {
    const auto fields = fieldsOf(bytes);
    return fields && (fields->address[0] & kBurstBit) != 0;
}

int FakeFieldDevice::Frame::command() const {
    const auto fields = fieldsOf(bytes);
    return fields ? fields->command() : -1;
}

std::uint8_t FakeFieldDevice::Frame::frameType() const {
    const auto fields = fieldsOf(bytes);
    return fields ? fields->frameType() : 0;
}

FakeFieldDevice::FakeFieldDevice(int masterFd, Behaviour behaviour) : masterFd(masterFd), behaviour(std::move(behaviour)) {
    // The wake pipe is non-blocking, so wake() never blocks and run() can drain it until it is
    // empty.
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe for the simulated device");
    thread = std::thread([this] { run(); });
}

FakeFieldDevice::FakeFieldDevice(int masterFd) : FakeFieldDevice(masterFd, Behaviour()) {}

FakeFieldDevice::~FakeFieldDevice() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // `stopping` is set under the lock. The thread checks it while holding the lock, so it
        // sees the change on its next check, and wake() makes a waiting ppoll return.
        stopping = true;
    }
    wake();
    // The join comes before the pipe is closed, because the thread polls and reads the pipe.
    thread.join();
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
}

void FakeFieldDevice::setBehaviour(const Behaviour& changedTo) {
    std::lock_guard<std::mutex> lock(mutex);
    behaviour = changedTo;
    // Request counts start again, so `answerFrom` counts from the change of behaviour.
    requestsByCommand.clear();
    wake();
}

void FakeFieldDevice::write(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    // The bytes go out from the caller's thread under the lock, so they never interleave with the
    // device thread's writes; they are logged as NOISE.
    writeNow(Kind::NOISE, bytes);
    wake();
}

std::vector<FakeFieldDevice::Frame> FakeFieldDevice::frames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

bool FakeFieldDevice::waitFor(const std::function<bool(const std::vector<Frame>&)>& done, Micros timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs under the lock, first at once and then after each record() notifies.
    return changed.wait_for(lock, timeout, [&] { return done(log); });
}

bool FakeFieldDevice::waitForRequests(std::size_t count, Micros timeout) const {
    return waitFor(
        [count](const std::vector<Frame>& frames) {
            // Only well-formed requests count; bad frames and frames the device wrote do not.
            return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const Frame& f) {
                       return f.kind == Kind::REQUEST;
                   })) >= count;
        },
        timeout);
}

void FakeFieldDevice::run() {
    // The time stamps are the device's measurements: on a busy machine a late wake-up would
    // shift them. Real-time priority where the system allows it; the thread only ever waits.
    sched_param priority{};
    // The result is ignored: without the right, the thread keeps its normal priority.
    priority.sched_priority = 10;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);

    Splitter splitter;
    Clock::time_point lastByte;
    // This turns false after a read that returns 0 or fails. The line is then left out of the next
    // poll and retried after kGap.
    bool lineReadable = true;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        writeDue(Clock::now());
        std::optional<Clock::time_point> next;
        // `next` becomes the earliest of the candidate deadlines. With none, ppoll waits until
        // bytes or a wake-up arrive.
        const auto consider = [&next](Clock::time_point when) { next = next ? std::min(*next, when) : when; };
        if (!scheduled.empty()) consider(scheduled.begin()->first);
        if (const auto burst = nextBurst()) consider(*burst);
        if (splitter.inProgress()) consider(lastByte + kGap);
        // A hung-up line reads as "ready" for ever: look again a little later instead.
        if (!lineReadable) consider(Clock::now() + kGap);
        // The lock is released only around ppoll and read. Public calls made in between change the
        // state and wake() the thread, so it loops and recomputes `next`.
        lock.unlock();

        pollfd fds[2] = {{wakeFds[0], POLLIN, 0}, {masterFd, POLLIN, 0}};
        timespec timeout{};
        if (next) timeout = untilNow(*next);
        ::ppoll(fds, lineReadable ? 2 : 1, next ? &timeout : nullptr, nullptr);
        std::uint8_t buffer[4096];
        if ((fds[0].revents & POLLIN) != 0) {
            // Every queued poke is drained; the non-blocking read stops once the pipe is empty.
            while (::read(wakeFds[0], buffer, sizeof buffer) > 0) {
            }
        }
        Bytes received;
        // Only this round's read decides whether the line is polled next time.
        lineReadable = true;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const auto n = ::read(masterFd, buffer, sizeof buffer);
            if (n > 0) {
                received.assign(buffer, buffer + n);
            } else if (n == 0 || errno != EINTR) {
                lineReadable = false;
            }
        }

        lock.lock();
        const auto now = Clock::now();
        if (received.empty()) {
            // A wake-up without bytes discards a partial frame once kGap of silence has passed.
            // The loop then writes whatever is due.
            if (splitter.inProgress() && now - lastByte >= kGap) splitter.clear();
            continue;
        }
        // One time stamp covers the whole chunk that was read, so every frame completed in it
        // shares that time.
        lastByte = now;
        for (const auto byte : received) {
            if (auto result = splitter.take(byte)) {
                onReceived(std::move(result->frame), result->checkOk, now);
                writeDue(now);  // an answer due at once goes before the bytes that followed its request
            }
        }
    }
}

void FakeFieldDevice::onReceived(Bytes frame, bool checkOk, Clock::time_point time) {
    const auto fields = fieldsOf(frame);
    // Only STX frames whose check byte matches are requests; everything else the splitter
    // completes is logged as BAD_FRAME. Either way it postpones the next burst through
    // `lastActivity`.
    const bool request = checkOk && fields && fields->frameType() == kStx;
    record(request ? Kind::REQUEST : Kind::BAD_FRAME, frame, time);
    lastActivity = time;
    if (request) scheduleAnswer(frame, time);
}

void FakeFieldDevice::scheduleAnswer(const Bytes& request, Clock::time_point received) {
    // This cannot be empty, because onReceived calls it only after parsing the request.
    auto fields = *fieldsOf(request);
    const int command = fields.command();
    const auto found = behaviour.replies.find(command);
    const Reply& reply = found != behaviour.replies.end() ? found->second : behaviour.reply;
    // Counts start at 1 for each command and include requests left silent. Example: with
    // answerFrom 3, the first two requests get no answer and the third does.
    const int number = ++requestsByCommand[command];
    if (reply.answer == Answer::SILENT || number < reply.answerFrom) return;

    const Bytes requestData = fields.data();
    Bytes extendedCommand;
    if (fields.extended()) extendedCommand = {fields.counted[0], fields.counted[1]};
    // The answer keeps the request's address and expansion bits; only the frame type becomes ACK.
    fields.delimiter = static_cast<std::uint8_t>((fields.delimiter & 0xF8) | kAck);
    fields.address[0] = static_cast<std::uint8_t>(fields.address[0] & ~kBurstBit);
    if (behaviour.burstPeriod.count() > 0) fields.address[0] |= kBurstBit;
    switch (reply.answer) {
        case Answer::OTHER_MASTER:
            // Flipping the master bit addresses the answer to the other master.
            fields.address[0] ^= kPrimaryBit;
            break;
        case Answer::OTHER_ADDRESS:
            fields.address.back() ^= 0x01;
            break;
        case Answer::OTHER_COMMAND:
            if (!extendedCommand.empty()) {
                extendedCommand[1] ^= 0x01;
            } else {
                fields.commandByte = static_cast<std::uint8_t>(fields.commandByte + 1);
                // 31 is skipped so the changed command never becomes the extended marker: 30
                // becomes 32.
                if (fields.commandByte == kExtendedCommand) ++fields.commandByte;
            }
            break;
        default:
            break;
    }
    // The reply's own data comes first; failing that, command 0 answers with kIdentity and any
    // other command echoes the request's data.
    const Bytes& data = reply.data ? *reply.data : command == 0 ? kIdentity : requestData;
    auto answer = frameOf(behaviour.preambles, fields, reply.responseCode, reply.deviceStatus, extendedCommand, data);
    if (reply.answer == Answer::BAD_CHECK_BYTE) answer.back() ^= 0xFF;
    // A cut longer than the answer leaves it whole.
    if (reply.answer == Answer::CUT_OFF) answer.resize(std::min(answer.size(), reply.cutOffBytes));

    auto delay = reply.late;
    if (!behaviour.atOnce) {
        delay += behaviour.turnaround;
        // The line time is charged once for each byte of the request, preambles included.
        if (behaviour.lineTime) delay += kCharacterTime * static_cast<int>(request.size());
    }
    // The schedule is keyed by due time, and writeDue() takes entries from the earliest.
    scheduled.emplace(received + delay, Scheduled{Kind::ANSWER, std::move(answer)});
}

void FakeFieldDevice::writeDue(Clock::time_point now) {
    while (!scheduled.empty() && scheduled.begin()->first <= now) {
        auto node = scheduled.extract(scheduled.begin());
        auto& due = node.mapped();
        // Anything but an answer, or any answer without the other-master option, goes out alone.
        if (due.kind != Kind::ANSWER || !behaviour.otherMasterAfterAnswer) {
            writeNow(due.kind, due.bytes);
            continue;
        }
        // The other master takes its turn: the master bit opposite to the one just answered.
        const auto answered = fieldsOf(due.bytes);
        // If the answer cannot be parsed, the other master is taken as the secondary.
        const bool otherPrimary = answered && (answered->address[0] & kPrimaryBit) == 0;
        Fields other;
        other.delimiter = kStx;
        // The other master's request and answer are short-address frames with no data, sent to the
        // behaviour's polling address.
        other.address = {static_cast<std::uint8_t>((otherPrimary ? kPrimaryBit : 0) | (behaviour.pollingAddress & 0x3F))};
        Scheduled request{Kind::OTHER_REQUEST, frameOf(behaviour.preambles, other, 0, 0, {}, {})};
        other.delimiter = kAck;
        Scheduled answer{Kind::OTHER_ANSWER, frameOf(behaviour.preambles, other, 0, 0, {}, {})};
        const auto after = *behaviour.otherMasterAfterAnswer;
        if (after.count() <= 0) {
            // With no positive delay, the answer and the other master's request go out in one
            // write, back to back.
            writeTogether({std::move(due), std::move(request)});
        } else {
            writeNow(due.kind, due.bytes);
            scheduled.emplace(Clock::now() + after, std::move(request));
        }
        // The other master's answer is timed from now, after the request delay and its turnaround.
        scheduled.emplace(Clock::now() + after + behaviour.otherMasterTurnaround, std::move(answer));
    }
    // At most one burst goes out per call; writing it moves `lastActivity` on, so the next burst
    // comes one period later.
    if (const auto burst = nextBurst(); burst && *burst <= now) writeNow(Kind::BURST, burstFrame());
}

void FakeFieldDevice::writeNow(Kind kind, const Bytes& bytes) { writeTogether({Scheduled{kind, bytes}}); }

void FakeFieldDevice::writeTogether(const std::vector<Scheduled>& frames) {
    Bytes bytes;
    // The frames are joined into one buffer so they go out as one stream, and all are logged with
    // the time after the write.
    for (const auto& frame : frames) bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(masterFd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a hung-up line: what is lost is lost, as on a wire
        done += static_cast<std::size_t>(n);
    }
    const auto now = Clock::now();
    for (const auto& frame : frames) record(frame.kind, frame.bytes, now);
    lastActivity = now;
}

void FakeFieldDevice::record(Kind kind, Bytes bytes, Clock::time_point time) {
    log.push_back(Frame{kind, time, std::move(bytes)});
    // Every logged frame wakes all waiters, which then re-run their predicates.
    changed.notify_all();
}

std::optional<FakeFieldDevice::Clock::time_point> FakeFieldDevice::nextBurst() const {
    // Never in the middle of an exchange: an answer or another master's traffic is due.
    if (behaviour.burstPeriod.count() <= 0 || !scheduled.empty()) return std::nullopt;
    // The period runs from the last frame written or received.
    return lastActivity + behaviour.burstPeriod;
}

FakeFieldDevice::Bytes FakeFieldDevice::burstFrame() {
    bool primary = behaviour.burstMasters == BurstMasters::PRIMARY;
    if (behaviour.burstMasters == BurstMasters::ALTERNATE) {
        // ALTERNATE flips the master bit on each burst, starting from the current value of
        // `nextBurstPrimary`.
        primary = nextBurstPrimary;
        nextBurstPrimary = !nextBurstPrimary;
    }
    Fields fields;
    fields.delimiter = kBack;
    fields.address = {static_cast<std::uint8_t>((primary ? kPrimaryBit : 0) | kBurstBit | (behaviour.pollingAddress & 0x3F))};
    fields.commandByte = 1;  // the primary variable, as burst devices usually publish
    return frameOf(behaviour.preambles, fields, 0, 0, {}, {0x07, 0x42, 0xC8, 0x00, 0x00});
}

void FakeFieldDevice::wake() const {
    const std::uint8_t poke = 1;
    [[maybe_unused]] const auto n = ::write(wakeFds[1], &poke, 1);  // a full pipe already wakes it
}

}  // namespace tarvel::test
