#include "platform/ProcessEntry.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/TextCodec.h"

// Linked with -municode, so the C runtime hands over the command line as UTF-16. Standard handles
// a launcher left out need nothing here: no handle the program opens can take their place, and
// the console output then goes nowhere.
int wmain(int argc, wchar_t** argv) {
    using namespace tarvel::platform;
    // Fails when the output is no console (a pipe or a file); UTF-8 goes out all the same.
    (void)::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(argv[i] != nullptr ? wideToMultiByte(argv[i], kCodePageUtf8) : "");
    std::vector<const char*> texts;
    for (const auto& argument : arguments) texts.push_back(argument.c_str());
    return programEntry(static_cast<int>(texts.size()), texts.data());
}
