// The process entry. Arguments arrive as UTF-8 on Linux and go to the reload loop unchanged.

#include "platform/Interrupts.h"
#include "server/ReloadLoop.h"

int main(int argc, char** argv) {
    tarvel::platform::startInterruptWatcher(tarvel::zef_server::onInterrupt);
    const int exitCode = tarvel::zef_server::utf8Main(argc, argv);
    tarvel::platform::stopInterruptWatcher();
    return exitCode;
}
