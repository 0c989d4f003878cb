#pragma once
// Sets and clears this process's environment variables the same way on every platform. On
// Windows both the C runtime's copy and the system's are changed: the platform layer reads the
// system's.

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvel::test {

inline std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

#ifdef _WIN32
inline std::wstring wideOf(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                             static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return wide;
}
#endif

/// `value` is UTF-8. An empty value is a value on Linux; on Windows it clears the variable, as
/// the system does.
inline void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    const auto wideName = wideOf(name);
    const auto wideValue = wideOf(value);
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    ::SetEnvironmentVariableW(wideName.c_str(), value.empty() ? nullptr : wideValue.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void clearEnvironment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
    ::SetEnvironmentVariableA(name, nullptr);
#else
    ::unsetenv(name);
#endif
}

/// Puts a variable back as it was when this was made.
class SavedEnvironment {
public:
    explicit SavedEnvironment(const char* name) : name(name), value(environmentValue(name)) {}
    ~SavedEnvironment() {
        if (value) {
            setEnvironment(name, *value);
        } else {
            clearEnvironment(name);
        }
    }
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    const char* name;
    std::optional<std::string> value;
};

}  // namespace tarvel::test
