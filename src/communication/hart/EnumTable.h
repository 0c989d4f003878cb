#pragma once
// Name and code tables of the HART enumerations: constant arrays, so they are ready before any
// static initialiser runs and no translation unit depends on another's start-up order.
// A name, value or code missing from a table is Generic error 3 ("Type conversion error").

#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/EnumNames.h"

namespace tarvel::communication_server::hart_protocol {

/// One row of a name table: text to value.
template <typename E>
struct EnumName {
    std::string_view name;
    E value;
};

/// One row of a code table: value to the number that stands in the frame and in the JSON.
template <typename E>
struct EnumCode {
    E value;
    int code;
};

using zef_server::throwTypeConversionError;

/// The first row that `match` accepts, or nullptr (a linear search: the tables are tiny).
template <typename Row, std::size_t N, typename Match>
const Row* findRow(const Row (&table)[N], Match match) {
    for (const auto& row : table) {
        if (match(row)) return &row;
    }
    return nullptr;
}

/// The name of a value; Generic 3 when the table has no row for it.
template <typename E, std::size_t N>
std::string_view nameOf(const EnumName<E> (&table)[N], E value) {
    if (const auto* row = findRow(table, [value](const auto& r) { return r.value == value; })) return row->name;
    throwTypeConversionError();
}

/// The value of an exactly matching name, or nothing (a validity test, which must not throw).
template <typename E, std::size_t N>
std::optional<E> findValueOfName(const EnumName<E> (&table)[N], std::string_view name) {
    if (const auto* row = findRow(table, [name](const auto& r) { return r.name == name; })) return row->value;
    return std::nullopt;
}

/// The value of an exactly matching name; Generic 3 for any other text.
template <typename E, std::size_t N>
E valueOf(const EnumName<E> (&table)[N], std::string_view name) {
    if (const auto value = findValueOfName(table, name)) return *value;
    throwTypeConversionError();
}

/// The code of a value; Generic 3 when the table has no row for it.
template <typename E, std::size_t N>
int codeOf(const EnumCode<E> (&table)[N], E value) {
    if (const auto* row = findRow(table, [value](const auto& r) { return r.value == value; })) return row->code;
    throwTypeConversionError();
}

/// The value that a code stands for, or nothing when no row has that code (the parser's test
/// of a bit field, which must not throw).
template <typename E, std::size_t N>
std::optional<E> findValueOfCode(const EnumCode<E> (&table)[N], int code) {
    if (const auto* row = findRow(table, [code](const auto& r) { return r.code == code; })) return row->value;
    return std::nullopt;
}

/// The lowest value whose code is `code`; Generic 3 when there is none.
template <typename E, std::size_t N>
E lowestValueWithCode(const EnumCode<E> (&table)[N], int code) {
    std::optional<E> lowest;
    for (const auto& row : table) {
        if (row.code == code && (!lowest || row.value < *lowest)) lowest = row.value;
    }
    if (!lowest) throwTypeConversionError();
    return *lowest;
}

}  // namespace tarvel::communication_server::hart_protocol
