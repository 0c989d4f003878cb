// fake_field_device <link path> [options]: the simulated field device as a program, for tests
// that start the built server and for trying the server without a modem (kUsage says what it
// does; -h prints it).

#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/FakeFieldDevice.h"

namespace {

using tarvel::test::FakeFieldDevice;

// Maps each --answer= value to the Answer it sets; a value not listed here makes applyOption fail,
// so the program exits with the usage text.
const std::map<std::string, FakeFieldDevice::Answer> kAnswers = {
    {"normal", FakeFieldDevice::Answer::NORMAL},
    {"silent", FakeFieldDevice::Answer::SILENT},
    {"bad-check", FakeFieldDevice::Answer::BAD_CHECK_BYTE},
    {"other-address", FakeFieldDevice::Answer::OTHER_ADDRESS},
    {"other-command", FakeFieldDevice::Answer::OTHER_COMMAND},
    {"other-master", FakeFieldDevice::Answer::OTHER_MASTER},
    {"cut-off", FakeFieldDevice::Answer::CUT_OFF},
};

const char* const kUsage =
    "usage: fake_field_device LINK [OPTION...]\n"
    "  A simulated HART field device on a new pseudo-terminal whose port is linked at LINK: give\n"
    "  LINK to the server as the channel's port name (a LINK containing \"socat\" keeps the modem\n"
    "  lines unswitched). Prints \"ready LINK\" and answers every request after its time on a\n"
    "  1200 bit/s line and a turnaround, until SIGINT or SIGTERM (Ctrl+C); then prints each frame\n"
    "  it saw as \"KIND MICROSECONDS BYTES\" and removes LINK.\n"
    "options:\n"
    "  --answer=normal|silent|bad-check|other-address|other-command|other-master|cut-off\n"
    "  --response-code=N      the answer's response code (0x80 and above: a communication error)\n"
    "  --answer-from=N        answer each command from its Nth request on\n"
    "  --late-us=N            answer N microseconds later\n"
    "  --turnaround-us=N      the turnaround after the request's line time (default 20000)\n"
    "  --line-time=0|1        wait the request's line time first (default 1)\n"
    "  --burst-us=N           a burst-mode device: a BACK frame after N quiet microseconds\n"
    "  --other-master-us=N    another master's request N microseconds after each answer\n"
    "  -h, --help             this text\n";

// Indexed by the Kind's numeric value when printing, so these names must stay in the same order as
// the Kind enumerators.
const char* const kKinds[] = {"REQUEST", "BAD_FRAME", "ANSWER", "BURST", "OTHER_REQUEST", "OTHER_ANSWER", "NOISE"};

// Parses one "--name=value" option into behaviour and returns false for anything it does not know.
// Options set behaviour.reply, which covers every command because replies stays empty. For
// example, "--late-us=1500" gives name "late-us" and value "1500", so reply.late becomes 1500 µs.
bool applyOption(const std::string& option, FakeFieldDevice::Behaviour& behaviour) {
    const auto equals = option.find('=');
    // Both the leading "--" and an '=' are required, so "--answer" or "late-us=5" alone count as
    // unknown options.
    if (option.rfind("--", 0) != 0 || equals == std::string::npos) return false;
    const auto name = option.substr(2, equals - 2);
    const auto value = option.substr(equals + 1);
    if (name == "answer") {
        const auto found = kAnswers.find(value);
        if (found == kAnswers.end()) return false;
        behaviour.reply.answer = found->second;
        return true;
    }
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    // Rejects an empty value, trailing characters ("12x") and negative numbers. Every numeric
    // option shares this check before its name is looked at.
    if (value.empty() || *end != '\0' || number < 0) return false;
    const FakeFieldDevice::Micros micros(number);
    if (name == "response-code") behaviour.reply.responseCode = static_cast<std::uint8_t>(number);
    else if (name == "answer-from") behaviour.reply.answerFrom = static_cast<int>(number);
    else if (name == "late-us") behaviour.reply.late = micros;
    else if (name == "turnaround-us") behaviour.turnaround = micros;
    else if (name == "line-time") behaviour.lineTime = number != 0;
    else if (name == "burst-us") behaviour.burstPeriod = micros;
    else if (name == "other-master-us") behaviour.otherMasterAfterAnswer = micros;
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is searched for among all arguments first, so "-h" anywhere wins over a missing or bad
    // link path.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // A link path that begins with "-" is an option out of place.
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        // Exit code 2 means a usage error; 1 below means the pseudo-terminal or the link could not
        // be made.
        return 2;
    }
    FakeFieldDevice::Behaviour behaviour;
    for (int i = 2; i < argc; ++i) {
        if (!applyOption(argv[i], behaviour)) {
            std::fprintf(stderr, "fake_field_device: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    const std::string link = argv[1];

    // Blocked before the device's thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int masterFd = -1;
    int slaveFd = -1;  // kept open, so the line never hangs up while the server reopens it
    char slavePath[256] = {};
    // symlink fails if LINK already exists, so an earlier run's link must be removed first.
    if (::openpty(&masterFd, &slaveFd, slavePath, nullptr, nullptr) != 0 || ::symlink(slavePath, link.c_str()) != 0) {
        std::perror("fake_field_device");
        return 1;
    }
    // Raw mode on the slave side, so the terminal neither echoes nor translates the bytes the
    // server writes.
    termios raw{};
    ::tcgetattr(slaveFd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slaveFd, TCSANOW, &raw);

    std::vector<FakeFieldDevice::Frame> frames;
    {
        FakeFieldDevice device(masterFd, behaviour);
        std::printf("ready %s\n", link.c_str());
        std::fflush(stdout);
        int received = 0;
        // Blocks until SIGINT or SIGTERM arrives. The signal number in received is not used.
        sigwait(&stopSignals, &received);
        frames = device.frames();
    }
    for (const auto& frame : frames) {
        // The time is counted from the steady clock's epoch, not from wall time, so it is only
        // comparable with other frames of the same run.
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(frame.time.time_since_epoch());
        std::printf("%s %lld", kKinds[static_cast<int>(frame.kind)], static_cast<long long>(micros.count()));
        for (const auto byte : frame.bytes) std::printf(" %02X", byte);
        std::printf("\n");
    }
    ::unlink(link.c_str());
    ::close(masterFd);
    ::close(slaveFd);
    return 0;
}
