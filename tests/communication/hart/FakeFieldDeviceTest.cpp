// The simulated field device itself: the bytes it answers with, what it records, its burst
// frames and another master's traffic, and the program that later tests start.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HartTestSupport.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

// posix_spawn below is given this environment, so the device program inherits the test's
// environment.
extern char** environ;

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Answer = FakeFieldDevice::Answer;
using Kind = FakeFieldDevice::Kind;

/// The answer to command 0 from polling address 0 to the primary master: the identity.
constexpr const char* kIdentityAnswer =
    "FF FF FF FF FF 06 80 00 18 00 00 FE 26 13 05 07 01 03 08 00 00 2A 17 05 04 00 01 00 00 26 00 26 01 61";

/// Reads from `fd` until `count` bytes came or `limit` passed.
Bytes readFrom(int fd, std::size_t count, std::chrono::milliseconds limit = 5s) {
    // Each poll waits only for what is left of one overall deadline, so `limit` bounds the whole
    // read. A timeout, poll failure, end of file or read error returns the shorter result, and
    // callers detect that through its size or contents.
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd in{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
        std::uint8_t buffer[256];
        // At most the bytes still missing are read, so whatever follows (a second answer, a burst
        // frame) stays in the terminal for the next call.
        const auto n = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// A fatal assertion inside a void helper returns only from the helper: after a short write the
// test goes on and fails at its next check.
void writeTo(int fd, const Bytes& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size())); }

// Turns off the simulated line time and the turnaround, so answers come without delay. The timing
// tests use a default Behaviour instead.
FakeFieldDevice::Behaviour immediate() {
    FakeFieldDevice::Behaviour behaviour;
    behaviour.lineTime = false;
    behaviour.turnaround = 0us;
    return behaviour;
}

// The device sits on the master side, and the test plays the modem through the slave side. The
// device is declared after the terminal, so it is built after it and destroyed before it.
class Device : public ::testing::Test {
protected:
    /// What the device answers to `request`, as the master reads it.
    Bytes answerTo(const std::string& request, std::size_t expected) {
        // Exactly `expected` bytes are read, so any longer answer leaves its tail behind for the
        // caller to notice.
        writeTo(pty.slave(), hexBytes(request));
        return readFrom(pty.slave(), expected);
    }

    PseudoTerminal pty;
    FakeFieldDevice device{pty.master(), immediate()};
};

TEST_F(Device, AnswersEachRequestAsItsReplySays) {
    const auto polling = "FF FF FF FF FF 02 80 01 00 83";  // command 1 from a primary master
    const auto identify = "FF FF FF FF FF 02 80 00 00 82";  // command 0
    const auto extended = "FF FF FF FF FF 82 A6 0A 12 34 56 1F 03 03 00 05 44";
    FakeFieldDevice::Reply status;
    status.responseCode = 0x84;
    status.deviceStatus = 0x10;
    FakeFieldDevice::Reply data;
    data.data = Bytes{1, 2, 3};
    const struct {
        const char* name;
        FakeFieldDevice::Reply reply;
        const char* request;
        const char* answer;
    } cases[] = {
        {"normal", FakeFieldDevice::Reply{Answer::NORMAL}, polling, "FF FF FF FF FF 06 80 01 02 00 00 85"},
        {"command 0: the identity", FakeFieldDevice::Reply{Answer::NORMAL}, identify, kIdentityAnswer},
        {"unique address, extended command: data echoed", FakeFieldDevice::Reply{Answer::NORMAL}, extended,
         "FF FF FF FF FF 86 A6 0A 12 34 56 1F 05 00 00 03 00 05 46"},
        {"status bytes", status, polling, "FF FF FF FF FF 06 80 01 02 84 10 11"},
        {"data of its own", data, polling, "FF FF FF FF FF 06 80 01 05 00 00 01 02 03 82"},
        {"bad check byte", FakeFieldDevice::Reply{Answer::BAD_CHECK_BYTE}, polling, "FF FF FF FF FF 06 80 01 02 00 00 7A"},
        {"other master", FakeFieldDevice::Reply{Answer::OTHER_MASTER}, polling, "FF FF FF FF FF 06 00 01 02 00 00 05"},
        {"other address", FakeFieldDevice::Reply{Answer::OTHER_ADDRESS}, polling, "FF FF FF FF FF 06 81 01 02 00 00 84"},
        {"other command", FakeFieldDevice::Reply{Answer::OTHER_COMMAND}, polling, "FF FF FF FF FF 06 80 02 02 00 00 86"},
        {"cut off", FakeFieldDevice::Reply{Answer::CUT_OFF}, polling, "FF FF FF FF FF 06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto behaviour = immediate();
        behaviour.reply = c.reply;
        // The reply is replaced before every case, so no case inherits the previous one's.
        device.setBehaviour(behaviour);
        const auto expected = hexBytes(c.answer);
        EXPECT_EQ(hexText(answerTo(c.request, expected.size())), hexText(expected));
        // Catches an answer longer than expected or a second answer, which the exact-size read
        // cannot see.
        EXPECT_TRUE(readFrom(pty.slave(), 1, 30ms).empty());  // nothing more
    }
}

// The noise and lone preamble leave no record, while the frame with the wrong check byte is kept
// as BAD_FRAME. The silent command 1 and the first command 2 are recorded as requests without
// answers. With answerFrom 2, only the second command 2, written in two pieces, gets an answer, so
// five frames result.
TEST_F(Device, RecordsWhatItReceivedAndWroteAndIgnoresWhatIsNoRequest) {
    auto behaviour = immediate();
    behaviour.replies[1].answer = Answer::SILENT;
    behaviour.replies[2].answerFrom = 2;
    device.setBehaviour(behaviour);
    writeTo(pty.slave(), hexBytes("01 02 FF 02"));                    // noise, then a single preamble
    writeTo(pty.slave(), hexBytes("FF FF FF 02 80 00 00 83"));        // wrong check byte
    writeTo(pty.slave(), hexBytes("FF FF FF 02 80 01 00 83"));        // command 1: silent
    writeTo(pty.slave(), hexBytes("FF FF FF 02 80 02 00 80"));        // command 2: not yet
    writeTo(pty.slave(), hexBytes("FF FF FF 02 80"));                 // command 2 again, in two pieces
    writeTo(pty.slave(), hexBytes("02 00 80"));
    // Waiting until exactly five frames exist makes the indexed reads below valid. The assertion
    // stops the test if they never come within 5 s.
    ASSERT_TRUE(device.waitFor([](const auto& frames) { return frames.size() == 5; }, 5s));
    const auto frames = device.frames();
    const std::vector<Kind> kinds = {Kind::BAD_FRAME, Kind::REQUEST, Kind::REQUEST, Kind::REQUEST, Kind::ANSWER};
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(frames[i].kind, kinds[i]) << i;
    EXPECT_EQ(frames[1].command(), 1);
    EXPECT_TRUE(frames[1].primaryMaster());
    EXPECT_EQ(frames[4].command(), 2);
    // The answer is recorded no earlier than the request it answers.
    EXPECT_LE(frames[3].time, frames[4].time);
}

// With the default Behaviour, the answer must follow the ten-byte request by at least ten
// character times plus the 20 ms turnaround.
TEST_F(Device, AnswersAfterTheRequestsLineTimeAndTheTurnaround) {
    FakeFieldDevice::Behaviour behaviour;  // line time and 20 ms
    device.setBehaviour(behaviour);
    writeTo(pty.slave(), hexBytes("FF FF FF FF FF 02 80 00 00 82"));
    ASSERT_TRUE(device.waitFor([](const auto& frames) { return frames.size() == 2; }, 5s));
    const auto frames = device.frames();
    // The recorded times are compared, not the times of reading, so the check does not depend on
    // how quickly the test reads.
    EXPECT_GE(frames[1].time - frames[0].time, 10 * FakeFieldDevice::kCharacterTime + 20ms);
}

// Whatever its turnaround and line time say: two requests in one write are answered one by one,
// each before the device reads the next.
TEST_F(Device, AtOnceEachRequestIsAnsweredTheMomentItHasBeenRead) {
    FakeFieldDevice::Behaviour behaviour;  // line time and 20 ms
    behaviour.atOnce = true;
    device.setBehaviour(behaviour);
    // Two ten-byte requests arrive in one write, and the device must still split them.
    writeTo(pty.slave(), hexBytes("FF FF FF FF FF 02 80 01 00 83 FF FF FF FF FF 02 80 02 00 80"));
    // 24 bytes means two 12-byte answers back to back, in the order of the requests.
    EXPECT_EQ(hexText(readFrom(pty.slave(), 24)),
              "FF FF FF FF FF 06 80 01 02 00 00 85 FF FF FF FF FF 06 80 02 02 00 00 86");
    ASSERT_TRUE(device.waitFor([](const auto& frames) { return frames.size() == 4; }, 5s));
    const auto frames = device.frames();
    const std::vector<Kind> kinds = {Kind::REQUEST, Kind::ANSWER, Kind::REQUEST, Kind::ANSWER};
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(frames[i].kind, kinds[i]) << i;
    // A gap shorter than line time plus turnaround shows that atOnce bypassed both delays.
    EXPECT_LT(frames[1].time - frames[0].time, 10 * FakeFieldDevice::kCharacterTime + 20ms);  // before a realistic answer
}

TEST_F(Device, ABurstDeviceAlternatesTheMasterOfItsBurstFrames) {
    auto behaviour = immediate();
    behaviour.burstPeriod = 20ms;
    device.setBehaviour(behaviour);
    // Two successive 17-byte burst frames, read without any request, must differ as the test's
    // name says.
    EXPECT_EQ(hexText(readFrom(pty.slave(), 17)), "FF FF FF FF FF 01 C0 01 07 00 00 07 42 C8 00 00 4A");
    EXPECT_EQ(hexText(readFrom(pty.slave(), 17)), "FF FF FF FF FF 01 40 01 07 00 00 07 42 C8 00 00 CA");
    // Its answers carry the burst bit.
    writeTo(pty.slave(), hexBytes("FF FF FF FF FF 02 80 01 00 83"));
    const auto isAnswer = [](const FakeFieldDevice::Frame& frame) { return frame.kind == Kind::ANSWER; };
    // The answer is searched for rather than indexed, because burst frames keep being recorded
    // around it.
    ASSERT_TRUE(device.waitFor([&](const auto& frames) { return std::any_of(frames.begin(), frames.end(), isAnswer); }, 5s));
    const auto frames = device.frames();
    EXPECT_EQ(hexText(std::find_if(frames.begin(), frames.end(), isAnswer)->bytes), "FF FF FF FF FF 06 C0 01 02 00 00 C5");
}

// After each answer, another master's request follows 5 ms later, and the device's answer to it
// another 5 ms after that. They are recorded as OTHER_REQUEST and OTHER_ANSWER, making four frames
// for one request.
TEST_F(Device, AnotherMasterTakesItsTurnAfterEachAnswer) {
    auto behaviour = immediate();
    behaviour.otherMasterAfterAnswer = 5ms;
    behaviour.otherMasterTurnaround = 5ms;
    device.setBehaviour(behaviour);
    answerTo("FF FF FF FF FF 02 80 01 00 83", 12);
    EXPECT_EQ(hexText(readFrom(pty.slave(), 10)), "FF FF FF FF FF 02 00 00 00 02");
    EXPECT_EQ(hexText(readFrom(pty.slave(), 12)), "FF FF FF FF FF 06 00 00 02 00 00 04");
    const auto frames = device.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].kind, Kind::OTHER_REQUEST);
    EXPECT_EQ(frames[3].kind, Kind::OTHER_ANSWER);
    EXPECT_FALSE(frames[3].primaryMaster());

    // At once: in the same write as the answer.
    behaviour.otherMasterAfterAnswer = 0ms;
    // With a delay of zero, the other request is written together with the answer, so one read of
    // 22 bytes takes both.
    device.setBehaviour(behaviour);
    EXPECT_EQ(hexText(answerTo("FF FF FF FF FF 02 80 01 00 83", 22)),
              "FF FF FF FF FF 06 80 01 02 00 00 85 FF FF FF FF FF 02 00 00 00 02");
    // Eight frames: four from the first round, then the second round's request, answer, other
    // request and other answer, so indices 5 and 6 carry the same time.
    ASSERT_TRUE(device.waitFor([](const auto& all) { return all.size() == 8; }, 5s));
    const auto together = device.frames();
    EXPECT_EQ(together[5].kind, Kind::ANSWER);
    EXPECT_EQ(together[6].kind, Kind::OTHER_REQUEST);
    EXPECT_EQ(together[6].time, together[5].time);
}

// The program: linked to a path, answering, and reporting what it saw when stopped.
TEST(FakeFieldDeviceProgram, AnswersOnItsLinkAndReportsTheFramesWhenStopped) {
    // The program is started on a link path inside a temporary directory, with --at-once=1. Its
    // standard output goes to a pipe, whose read end the child closes.
    TempDir dir;
    const auto link = (dir / "socat-device").string();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = FAKE_FIELD_DEVICE_PROGRAM;
    std::string atOnce = "--at-once=1";
    char* argv[] = {program.data(), const_cast<char*>(link.c_str()), atOnce.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // The program prints this line once its link can be opened, so the test waits for it before
    // opening the path. The write end was closed just before, so the pipe reports end of file when
    // the child exits.
    const auto ready = "ready " + link + "\n";
    auto said = readFrom(out[0], ready.size());
    EXPECT_EQ(std::string(said.begin(), said.end()), ready);
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
    const int port = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    writeTo(port, hexBytes("FF FF FF FF FF 02 80 00 00 82"));
    EXPECT_EQ(hexText(readFrom(port, 34)), kIdentityAnswer);
    ::close(port);

    ::kill(pid, SIGTERM);
    // After SIGTERM, the report is read until a read brings nothing: end of file once the child
    // exits, or 10 s of silence.
    std::string report;
    for (auto bytes = readFrom(out[0], 4096, 10s); !bytes.empty(); bytes = readFrom(out[0], 4096, 10s)) {
        report.append(bytes.begin(), bytes.end());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    // Exit status 0 after SIGTERM means the program handled the signal and ended itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The report must list a REQUEST and the identity answer's bytes.
    EXPECT_NE(report.find("REQUEST "), std::string::npos) << report;
    EXPECT_NE(report.find(std::string(" ") + kIdentityAnswer + "\n"), std::string::npos) << report;
    // symlink_status looks at the link itself, so even a link left dangling would fail this check.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

}  // namespace
}  // namespace tarvel::test
