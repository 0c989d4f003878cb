#pragma once
// What a store asks before each write into the data folder's files: the folder may have been
// moved away or re-pointed while the server ran, and then nothing more is written.

#include <functional>

namespace tarvel::zef_server {

/// Throws std::system_error to refuse the write, which is then not made; empty: every write goes.
/// Called from any thread that stores.
using StoreCheck = std::function<void()>;

}  // namespace tarvel::zef_server
