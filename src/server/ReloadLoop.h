#pragma once
// The reload loop: the server runs in passes, each with its own command line, configuration,
// state, context and components, until a pass ends without a reload. Main thread only, apart
// from onInterrupt.

#include "server/ZefServer.h"

namespace tarvel::zef_server {

/// Runs passes over the UTF-8 arguments (the program's path first), each served by `serve`. Returns 0 after a normal
/// stop or a command, 1 after an abnormal termination (for example an invalid configuration).
/// Termination requests and hang-ups are handled for the whole loop, Ctrl+C while a pass serves.
int utf8Main(int argc, const char* const* argv, const ServePass& serve);

/// What an interrupt does, on the interrupt watcher's thread: logs "\nZefServer is about to
/// stop..." on "cout" and asks the serving pass, if any, to terminate. A termination request or
/// hang-up also ends the loop where it is: before the next pass serves, and instead of a reload
/// pending; a Ctrl+C while a reload is pending leaves it to go on.
void onInterrupt(int signal);

}  // namespace tarvel::zef_server
