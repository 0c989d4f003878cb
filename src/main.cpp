// The program, called by the platform's process entry with the arguments as UTF-8: the reload
// loop serving each pass with the web server, the interrupt watcher running around it.

#include "platform/FreeMemory.h"
#include "platform/Interrupts.h"
#include "platform/ProcessEntry.h"
#include "server/ReloadLoop.h"
#include "web/RunWebServer.h"

int tarvel::platform::programEntry(int argc, const char* const* argv) {
    platform::freeLargeBlocksAtOnce();
    platform::startInterruptWatcher(zef_server::onInterrupt);
    const int exitCode = zef_server::utf8Main(argc, argv, web_server::runWebServer);
    platform::stopInterruptWatcher();
    return exitCode;
}
