#include "platform/ConnectionSocket.h"

#include <winsock2.h>
#include <windows.h>

namespace tarvel::platform {

// Sockets are handles, which the system does not count against a per-process limit of files.
bool allowOpenSockets(std::size_t) { return true; }

std::optional<std::size_t> openSocketLimit() { return std::nullopt; }

// The system's own call that takes a handle off its completion port (the information class
// FileReplaceCompletionInformation with no port), tried on a socket of its own: Windows before
// 8.1 has no such class, and wine answers it with an error.
bool socketsChangeLoops() {
    static const bool change = [] {
        using SetInformation = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, ULONG);
        constexpr ULONG kReplaceCompletion = 61;
        const auto ntdll = ::GetModuleHandleW(L"ntdll.dll");
        const auto found = ntdll ? ::GetProcAddress(ntdll, "NtSetInformationFile") : nullptr;
        if (!found) return false;
        const auto setInformation = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(found));
        const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (probe == INVALID_SOCKET) return false;
        const auto handle = reinterpret_cast<HANDLE>(probe);
        bool taken = false;
        if (const auto port = ::CreateIoCompletionPort(handle, nullptr, 0, 0)) {
            ULONG_PTR status[2] = {0, 0};
            void* none[2] = {nullptr, nullptr};
            taken = setInformation(handle, status, none, sizeof none, kReplaceCompletion) == 0;
            ::CloseHandle(port);
        }
        ::closesocket(probe);
        return taken;
    }();
    return change;
}

// Files go out by reads and writes here: nothing sends ahead of them.
std::error_code sendAhead(std::intptr_t, const SendPiece*, std::size_t, std::size_t& sent) {
    sent = 0;
    return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace tarvel::platform
