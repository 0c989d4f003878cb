/*
 * A range over Count consecutive enumerators for range-for loops: begin stands at position 0, end
 * at position Count, and each step converts the position to the enum.
 */
#pragma once
// Walks an enumeration whose values run from 0 to Count - 1 without gaps, in ascending order.

#include <cstddef>
#include <iterator>
#include <system_error>
#include <type_traits>

#include "base/GenericError.h"

namespace tarvel::zef_server {

template <typename Enum, std::size_t Count>
class EnumRange {
    using Underlying = std::underlying_type_t<Enum>;

public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Enum;
        using difference_type = std::ptrdiff_t;
        using pointer = const Enum*;
        using reference = Enum;

        explicit iterator(std::size_t position) : position(position) {}

        // Goes through the underlying type, so position 2 gives the enumerator whose value is 2;
        // it is meant for positions below Count.
        Enum operator*() const { return static_cast<Enum>(static_cast<Underlying>(position)); }
        /// Generic ENUM_ITERATION_ERROR when the iterator already stands at the end.
        iterator& operator++() {
            // Stepping from end throws, so no iterator ever stands beyond position Count.
            if (position >= Count) {
                throw std::system_error(generic_error::make_error_code(generic_error::GenericError::ENUM_ITERATION_ERROR));
            }
            ++position;
            return *this;
        }
        // Returns a copy from before the step; at end it throws just as the prefix form does.
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        // Iterators compare by position only, so a loop stops when position reaches Count.
        bool operator==(const iterator& other) const { return position == other.position; }
        bool operator!=(const iterator& other) const { return position != other.position; }

    private:
        std::size_t position;
    };

    iterator begin() const { return iterator(0); }
    iterator end() const { return iterator(Count); }
    static constexpr std::size_t size() { return Count; }
};

}  // namespace tarvel::zef_server
