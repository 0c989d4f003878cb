/*
 * Holds a POST body's text while it arrives and keeps its share of the request memory in step with
 * it. room grows the granted capacity at once when the budget calls it small, and otherwise
 * through a resize the budget answers later. piece and took let the connection read straight into
 * the string. A generation count drops budget answers that a later ask or a cancel has superseded.
 */
#include "web/BodyIntake.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include "web/CommandController.h"

namespace tarvel::web_server {

BodyIntake::BodyIntake(RequestMemory& memory, const ServingLimits& limits, boost::asio::any_io_executor loop)
    : memory(memory), loop(std::move(loop)), pace(limits) {}

void BodyIntake::begin(std::size_t limit, Clock::time_point now) {
    reset();
    most = limit;
    pace.start(now);
}

void BodyIntake::reset() {
    text = std::string();
    arrived = 0;
    granted = 0;
}

bool BodyIntake::room(std::size_t capacity, Answer answer) {
    capacity = std::min(capacity, most);
    if (capacity <= granted) return true;
    // Grown by doubling, as the text grows, up to the announced length.
    capacity = std::min(most, std::max({capacity, 2 * granted, kPieceBytes}));
    if (!memory.isLarge(capacity)) {
        granted = capacity;
        text.reserve(granted);
        return true;
    }
    heldSince = Clock::now();
    // The share asked is kBodyCost bytes per byte of room, with the rest of the limit still to
    // come.
    resize(CommandController::kBodyCost * capacity, most - std::min(most, arrived),
           [this, capacity, answer = std::move(answer)](bool given) {
               if (given) {
                   // Time spent waiting for the budget is kept out of the client's pace.
                   pace.heldBack(heldSince, Clock::now());
                   granted = capacity;
                   text.reserve(granted);
               }
               answer(given);
           });
    return false;
}

BodyIntake::Piece BodyIntake::piece() {
    const auto size = std::min(granted - arrived, kPieceBytes);
    // Sized ahead so the connection can write into it; took trims it back to what came.
    text.resize(arrived + size);
    return {text.data() + arrived, size};
}

void BodyIntake::took(std::size_t got) {
    arrived += got;
    text.resize(arrived);
    pace.advance(got);
}

std::string BodyIntake::take() {
    auto whole = std::move(text);
    text = std::string();
    return whole;
}

bool BodyIntake::workRoom(const std::string& body, Answer answer) {
    if (memory.isLarge(body.size())) {
        resize(CommandController::workCost(body), 0, std::move(answer));
        return false;
    }
    cancel();
    return true;
}

void BodyIntake::cancel() {
    share = {};
    ++generation;
}

// The answer holds the intake's owner, and with it the intake, until it has run or is dropped.
void BodyIntake::resize(std::size_t bytes, std::size_t toCome, Answer answer) {
    const auto mine = ++generation;
    memory.resize(share, bytes, toCome, [this, loop = loop, mine, answer = std::move(answer)](bool given) {
        boost::asio::post(loop, [this, mine, answer, given] {
            // Posted so the answer runs on the owner's loop; an older generation means it was
            // superseded or cancelled.
            if (mine == generation) answer(given);
        });
    });
}

}  // namespace tarvel::web_server
