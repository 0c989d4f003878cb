#pragma once
// The pieces that file replies are sent through, kept by an I/O loop for its connections: a
// piece is taken for a reply and given back once the reply is written, so that an idle
// connection holds none and a reply takes no fresh allocation (a fresh 64 KiB piece costs the
// allocator new pages, and each of their first touches a fault).
//
// Two sizes: a small file's whole (up to kSmallBytes) and a larger file's piece of kLargeBytes.
// The pool keeps at most kKeptSmall and kKeptLarge of them: a loop's replies in flight at a time,
// in a steady state, are few (a small reply goes out in one write), and a burst of slow clients
// must not leave its peak held for ever; beyond the bound a piece goes back to the allocator.
//
// One loop, one thread: taken, given back and destroyed on the loop's thread only.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tarvel::web_server {

class PiecePool {
public:
    static constexpr std::size_t kSmallBytes = 4u << 10;
    static constexpr std::size_t kLargeBytes = 64u << 10;
    /// 256 KiB of small pieces, as many as replies one loop has in flight at once in a burst.
    static constexpr std::size_t kKeptSmall = 64;
    /// 512 KiB of large ones: files larger than a piece go to the socket from the file itself
    /// where the system can (sendfile), so few connections use them.
    static constexpr std::size_t kKeptLarge = 8;

    /// A piece taken from its pool: given back to it with give().
    class Piece {
    public:
        Piece() = default;
        char* data() const { return bytes.get(); }
        std::size_t size() const { return length; }
        explicit operator bool() const { return bytes != nullptr; }

    private:
        friend class PiecePool;
        Piece(std::unique_ptr<char[]> bytes, std::size_t length) : bytes(std::move(bytes)), length(length) {}
        std::unique_ptr<char[]> bytes;
        std::size_t length = 0;
    };

    PiecePool() = default;
    PiecePool(const PiecePool&) = delete;
    PiecePool& operator=(const PiecePool&) = delete;

    /// A piece of at least `bytes` (at most kLargeBytes): a small one up to kSmallBytes.
    Piece take(std::size_t bytes);
    /// `piece` (taken from this pool) comes back; it is kept while the bound allows. An empty one
    /// is nothing.
    void give(Piece piece);

    /// The pieces kept at the moment, small and large.
    std::size_t keptSmall() const { return small.size(); }
    std::size_t keptLarge() const { return large.size(); }
    /// Pieces made anew so far: those the pool could not give from what it kept.
    std::size_t made() const { return madeCount; }

private:
    std::vector<std::unique_ptr<char[]>> small;
    std::vector<std::unique_ptr<char[]>> large;
    std::size_t madeCount = 0;
};

}  // namespace tarvel::web_server
