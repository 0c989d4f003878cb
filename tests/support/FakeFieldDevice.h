#pragma once
// A simulated HART field device on the master side of a pseudo-terminal, for tests and
// benchmarks of the data link. It runs on a thread of its own, splits what the master writes
// into frames with its own small splitter (not the project's parser), and answers each request
// (STX) with an ACK written as one write, after the request's time on a 1200 bit/s line plus a
// turnaround, or, in a mode of its own, the moment it has read the request (as simulators on
// virtual ports do, before the request's time on a real line has passed). How it answers is
// switchable per command; it can also be a burst-mode device that sends BACK frames on its own
// schedule, play another master's STX/ACK traffic, and write noise.
// It records every frame it received or wrote with a steady-clock time stamp, so tests check
// the timing as a field device on the line sees it.
//
// Everything public may be called from any thread. Its thread runs at real-time priority where
// the system allows it, so the time stamps stay true on a busy machine.
//
//     PseudoTerminal pty;                          // the code under test opens pty.path()
//     FakeFieldDevice::Behaviour behaviour;
//     behaviour.replies[3] = FakeFieldDevice::Answer::SILENT;
//     FakeFieldDevice device(pty.master(), behaviour);
//     ...
//     device.waitForRequests(4);
//     for (const auto& frame : device.frames()) ...  // kind, time, bytes, command()

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvel::test {

class FakeFieldDevice {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;
    using Micros = std::chrono::microseconds;

    /// One character on a HART line at 1200 bit/s (11 bits), as the data link counts it.
    static constexpr Micros kCharacterTime{9170};
    /// What the device answers to command 0 after the two status bytes, unless its reply has
    /// data of its own: its identity, as a HART 7 instrument gives it (expanded device type
    /// 0x2613, revisions, device id 0x002A17, ...).
    static const Bytes kIdentity;

    /// What the device does with a request of one command.
    enum class Answer {
        NORMAL,          ///< an ACK that pairs with the request
        SILENT,          ///< nothing
        BAD_CHECK_BYTE,  ///< the ACK with its check byte inverted
        OTHER_ADDRESS,   ///< an ACK from another polling address (or unique address): unpaired
        OTHER_COMMAND,   ///< an ACK for the next command number: unpaired
        OTHER_MASTER,    ///< the ACK with the other master's bit
        CUT_OFF,         ///< only the first `cutOffBytes` bytes of the ACK
    };

    struct Reply {
        Reply() = default;
        /// A reply is mostly its kind: `replies[1] = Answer::SILENT`.
        Reply(Answer kind) : answer(kind) {}

        Answer answer = Answer::NORMAL;
        std::uint8_t responseCode = 0;  ///< 0x80 and above report a communication error
        std::uint8_t deviceStatus = 0;
        /// Requests of this command are answered only from this one on, counted from 1 since
        /// the behaviour was set; the ones before get no answer.
        int answerFrom = 1;
        Micros late{0};  ///< added to the answer's delay
        std::size_t cutOffBytes = 6;
        /// The answer's data after the two status bytes; when absent, kIdentity for command 0
        /// and the request's own data for any other.
        std::optional<Bytes> data;
    };

    /// Which master a burst frame names; the data link gives the turn to the other one.
    enum class BurstMasters { ALTERNATE, PRIMARY, SECONDARY };

    struct Behaviour {
        Reply reply;                   ///< for every command not in `replies`
        std::map<int, Reply> replies;  ///< by command number
        /// The device answers after the request's time on the line (its bytes times
        /// kCharacterTime) unless `lineTime` is off, plus `turnaround`.
        bool lineTime = true;
        Micros turnaround{20000};
        /// Set: it answers the moment it has read the request, before it reads on; `lineTime`
        /// and `turnaround` do not count (a reply's `late` still does).
        bool atOnce = false;
        int preambles = 5;  ///< in front of every frame the device writes
        std::uint8_t pollingAddress = 0;  ///< of BACK frames and of another master's requests
        /// Above zero: a device in burst mode. It sends a BACK frame whenever the line has been
        /// quiet this long and no exchange is under way, and its answers carry the burst bit.
        Micros burstPeriod{0};
        BurstMasters burstMasters = BurstMasters::ALTERNATE;
        /// Set: this long after each answer to the tested master, another master sends a request
        /// (STX), and the device answers it `otherMasterTurnaround` later. At 0 the request goes
        /// in the same write as the answer, so no delay of the line can come between the two.
        std::optional<Micros> otherMasterAfterAnswer;
        Micros otherMasterTurnaround{30000};
    };

    enum class Kind {
        REQUEST,        ///< received: a request with a right check byte
        BAD_FRAME,      ///< received: a complete frame with a wrong check byte, or no request
        ANSWER,         ///< written: the answer (or what the reply made of it) to a request
        BURST,          ///< written: a BACK frame
        OTHER_REQUEST,  ///< written: another master's request
        OTHER_ANSWER,   ///< written: the answer to it
        NOISE,          ///< written: bytes given to write()
    };

    struct Frame {
        Kind kind;
        Clock::time_point time;  ///< when the last byte was read, or when the write was made
        Bytes bytes;             ///< as on the line, preambles included
        bool primaryMaster() const;  ///< bit 7 of the first address byte
        bool burstBit() const;       ///< bit 6 of the first address byte
        int command() const;         ///< the command number, extended ones included; -1 for noise
        std::uint8_t frameType() const;  ///< delimiter bits 0 to 2; 0 for noise
    };

    /// Starts answering on `masterFd`, which must stay open while the device lives.
    FakeFieldDevice(int masterFd, Behaviour behaviour);
    /// The same, with the default behaviour: every request answered as asked, after its time on
    /// the line and a 20 ms turnaround.
    explicit FakeFieldDevice(int masterFd);
    ~FakeFieldDevice();
    FakeFieldDevice(const FakeFieldDevice&) = delete;
    FakeFieldDevice& operator=(const FakeFieldDevice&) = delete;

    /// Replaces the behaviour; requests are counted anew (Reply::answerFrom). Writes already
    /// scheduled stay.
    void setBehaviour(const Behaviour& behaviour);
    /// Writes the bytes now, as noise on the line.
    void write(const Bytes& bytes);

    /// Every frame so far, in line order.
    std::vector<Frame> frames() const;
    /// Waits until `done` holds for the frames; false when `timeout` passed first.
    bool waitFor(const std::function<bool(const std::vector<Frame>&)>& done, Micros timeout) const;
    /// Waits until `count` requests have come.
    bool waitForRequests(std::size_t count, Micros timeout = std::chrono::seconds(30)) const;

private:
    struct Scheduled {
        Kind kind;
        Bytes bytes;
    };

    void run();
    void onReceived(Bytes frame, bool checkOk, Clock::time_point time);
    void scheduleAnswer(const Bytes& request, Clock::time_point received);
    void writeDue(Clock::time_point now);
    void writeNow(Kind kind, const Bytes& bytes);
    /// Writes the frames in one write and records each.
    void writeTogether(const std::vector<Scheduled>& frames);
    void record(Kind kind, Bytes bytes, Clock::time_point time);
    std::optional<Clock::time_point> nextBurst() const;
    Bytes burstFrame();
    void wake() const;

    const int masterFd;
    int wakeFds[2] = {-1, -1};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Behaviour behaviour;
    std::map<int, int> requestsByCommand;
    std::multimap<Clock::time_point, Scheduled> scheduled;
    std::vector<Frame> log;
    Clock::time_point lastActivity = Clock::now();
    bool nextBurstPrimary = true;
    bool stopping = false;

    std::thread thread;
};

}  // namespace tarvel::test
