/*
 * Keeps header fields as an ordered list looked up by case-insensitive name, and a file body that
 * counts how much of its promised length has gone, copied through a buffer (next) or sent straight
 * to a socket (sendTo).
 */
#include "web/HttpMessage.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace tarvel::web_server {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    // The unsigned char cast keeps tolower defined for bytes above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::size_t HttpFields::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [&](const auto& field) { return sameName(field.first, name); }));
}

std::string HttpFields::value(std::string_view name) const {
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& field) { return sameName(field.first, name); });
    return found == list.end() ? std::string() : found->second;
}

void HttpFields::set(const std::string& name, std::string value) {
    // Every old field of the name goes first, so the one new field ends up last in the list.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& field) { return sameName(field.first, name); }),
               list.end());
    add(name, std::move(value));
}

std::optional<std::size_t> FileBody::next(char* buffer, std::size_t capacity) {
    if (sent >= total) return 0;
    // Never more than the length left, so a file grown since opening sends only its size at
    // opening.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, total - sent));
    std::size_t got = 0;
    // A file cut since it was opened has no bytes left to give for the length already promised.
    if (file.readAt(sent, buffer, wanted, got) || got == 0) return std::nullopt;
    sent += got;
    return got;
}

std::optional<std::size_t> FileBody::sendTo(std::intptr_t socket, std::size_t most) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(most, total - sent));
    std::size_t got = 0;
    const auto error = file.sendTo(socket, sent, wanted, got);
    // A full socket is no failure: 0 tells the caller to wait.
    if (error == std::errc::resource_unavailable_try_again) return 0;
    // No error yet nothing sent means the file ended before the length.
    if (error || got == 0) return std::nullopt;
    sent += got;
    return got;
}

}  // namespace tarvel::web_server
