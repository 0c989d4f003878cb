#pragma once
// Under wine, the Linux system's own shell, for what Windows code cannot do safely there. Wine
// shows a Linux symbolic link as the folder or file it names: its own code follows it (deleting
// "the link" deletes what it names; a rename moves the target), and it makes no links at all.
// Linux programs see links as links.

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/FreshFolder.h"

namespace tarvel::test::linux_shell {

/// True under wine, where there is a Linux side.
inline bool available() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

/// The Linux name of a path of wine's.
inline std::string unixName(const std::filesystem::path& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert != nullptr ? convert(std::filesystem::absolute(path).c_str()) : nullptr;
    if (name == nullptr) throw std::runtime_error("no Linux name for " + path.string());
    std::string text(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

/// `text` as one argument of a Windows command line, which wine splits by Windows' rules for a
/// Linux program too.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

/// Starts `sh -c script sh arguments...` (in the script "$1"... are the arguments) without
/// waiting for it.
inline void start(const std::string& script, const std::vector<std::string>& arguments) {
    auto line = "/bin/sh -c " + quoted(script) + " sh";
    for (const auto& argument : arguments) line += " " + quoted(argument);
    std::wstring command(line.size(), L'\0');
    command.resize(static_cast<std::size_t>(::MultiByteToWideChar(
        CP_UTF8, 0, line.data(), static_cast<int>(line.size()), command.data(), static_cast<int>(command.size()))));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Wine gives no handles for a Linux process: what it leaves there is not to be closed.
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        throw std::runtime_error("cannot start the Linux shell");
    }
}

/// Waits until `path` exists; false after `limit`.
inline bool waitFor(const std::filesystem::path& path, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// Runs `script` as `start` does, to its end, and returns its exit status. Wine gives no end of
/// a Linux process to wait for, so the shell writes the status into a fresh folder of the
/// caller's, last and whole (by rename).
inline int run(const std::string& script, std::vector<std::string> arguments) {
    const auto folder = freshFolder(std::filesystem::temp_directory_path(), "zef-shell-");
    arguments.insert(arguments.begin(), unixName(folder));
    start("m=$1; shift; (" + script + "\n); echo $? >\"$m/status.part\" && mv -f \"$m/status.part\" \"$m/status\"",
          arguments);
    const auto status = folder / "status";
    if (!waitFor(status)) throw std::runtime_error("the Linux shell did not end: " + script);
    int code = -1;
    std::ifstream(status) >> code;
    std::filesystem::remove(status);
    std::filesystem::remove(folder);
    return code;
}

}  // namespace tarvel::test::linux_shell

#endif
