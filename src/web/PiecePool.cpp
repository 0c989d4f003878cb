#include "web/PiecePool.h"

#include <utility>

namespace tarvel::web_server {

PiecePool::Piece PiecePool::take(std::size_t bytes) {
    const bool isSmall = bytes <= kSmallBytes;
    auto& kept = isSmall ? small : large;
    const auto length = isSmall ? kSmallBytes : kLargeBytes;
    if (kept.empty()) {
        ++madeCount;
        // Left as it is: the file's bytes fill it.
        return Piece(std::unique_ptr<char[]>(new char[length]), length);
    }
    auto piece = std::move(kept.back());
    kept.pop_back();
    return Piece(std::move(piece), length);
}

void PiecePool::give(Piece piece) {
    if (!piece) return;
    auto& kept = piece.length == kSmallBytes ? small : large;
    if (kept.size() < (piece.length == kSmallBytes ? kKeptSmall : kKeptLarge)) kept.push_back(std::move(piece.bytes));
}

}  // namespace tarvel::web_server
