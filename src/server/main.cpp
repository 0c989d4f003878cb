// The process entry: the arguments as UTF-8 to the reload loop, with the interrupt watcher
// running around it.

#include <string>
#include <vector>

#include "platform/Interrupts.h"
#include "platform/Process.h"
#include "server/ReloadLoop.h"

int main(int argc, char** argv) {
    using namespace tarvel;
    const auto arguments = platform::utf8Arguments(argc, argv);
    std::vector<const char*> texts;
    for (const auto& argument : arguments) texts.push_back(argument.c_str());

    platform::startInterruptWatcher(zef_server::onInterrupt);
    const int exitCode = zef_server::utf8Main(static_cast<int>(texts.size()), texts.data());
    platform::stopInterruptWatcher();
    return exitCode;
}
