#pragma once
// The places of the commands that may take long ("wait", "send", the channel and store methods):
// at most so many at once, each held until its reply has been sent, so that such commands
// cannot take every thread and the short ones ("ping", "terminate", "reload") are always served.
//
// Any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvel::web_server {

class LongCommandShare : public std::enable_shared_from_this<LongCommandShare> {
public:
    /// A place taken, given back when destroyed.
    class Place {
    public:
        explicit Place(std::shared_ptr<LongCommandShare> share) : share(std::move(share)) {}
        Place(Place&&) noexcept = default;
        Place& operator=(Place&& other) noexcept {
            if (this != &other) {
                giveBack();
                share = std::move(other.share);
            }
            return *this;
        }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() { giveBack(); }

    private:
        void giveBack() {
            if (share) share->giveBack();
            share.reset();
        }
        std::shared_ptr<LongCommandShare> share;
    };

    /// Owned by a shared pointer: the places keep it alive.
    explicit LongCommandShare(std::size_t places) : places(places) {}

    /// A place, or nothing when all are taken.
    std::optional<Place> take() {
        const std::lock_guard lock(mutex);
        if (held >= places) return std::nullopt;
        ++held;
        return Place(shared_from_this());
    }
    std::size_t taken() const {
        const std::lock_guard lock(mutex);
        return held;
    }

private:
    void giveBack() {
        const std::lock_guard lock(mutex);
        --held;
    }

    const std::size_t places;
    mutable std::mutex mutex;
    std::size_t held = 0;
};

}  // namespace tarvel::web_server
