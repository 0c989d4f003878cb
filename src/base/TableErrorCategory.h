#pragma once
// The shape every component's error category shares: a name, a table of messages and,
// optionally, a last ordinary value above which every value counts as "errorClass" INTERNAL
// (but for a band of ordinary values added later above it).

#include <cstddef>
#include <string>
#include <system_error>

namespace tarvel::zef_server {

class TableErrorCategory : public std::error_category {
public:
    struct Entry {
        int value;
        const char* message;
    };
    static constexpr int kNoInternalValues = -1;
    /// Values from `first` to `last`; empty when `last` is below `first`.
    struct Band {
        int first;
        int last;
    };
    static constexpr Band kNoBand{0, -1};

    /// `table` must outlive the category (a static array); values above `lastOrdinary` are
    /// INTERNAL unless it is kNoInternalValues, or they lie in `laterOrdinary`.
    template <std::size_t N>
    constexpr TableErrorCategory(const char* name, const Entry (&table)[N], int lastOrdinary, Band laterOrdinary = kNoBand)
        : categoryName(name), entries(table), count(N), lastOrdinary(lastOrdinary), laterOrdinary(laterOrdinary) {}

    const char* name() const noexcept override { return categoryName; }
    /// The table's text, or "Unrecognized error" for a value it does not hold.
    std::string message(int value) const override;
    /// True exactly for an internal value against the INTERNAL condition of "errorClass".
    bool equivalent(int value, const std::error_condition& condition) const noexcept override;

private:
    const char* categoryName;
    const Entry* entries;
    std::size_t count;
    int lastOrdinary;
    Band laterOrdinary;
};

}  // namespace tarvel::zef_server
