/*
 * Formats epoch seconds as an IMF-fixdate: httpDate splits them into a day number and a time of
 * day and turns the day into a civil date by era arithmetic; currentHttpDate keeps one text per
 * thread, formatted again only when the second changes.
 */
#include "web/HttpDate.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

namespace tarvel::web_server {

std::string httpDate(std::int64_t seconds) {
    static constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    constexpr std::int64_t kDay = 86400;
    auto days = seconds / kDay;
    auto time = seconds % kDay;
    // Floor division for times before 1970: -1 second gives days -1 and time 86399, that is
    // 1969-12-31 23:59:59.
    if (time < 0) {
        time += kDay;
        --days;
    }
    // The civil date of a day number (Howard Hinnant's days_from_civil, inverted), on eras of
    // 400 years that start on 1 March, so that a leap day is an era's year's last day.
    const auto shifted = days + 719468;
    // Day 0 traced: shifted 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
    // monthFromMarch 10, day 1, month 0, year 1970.
    const auto era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const auto dayOfEra = shifted - era * 146097;
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto monthFromMarch = (5 * dayOfYear + 2) / 153;
    const auto day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const auto month = monthFromMarch < 10 ? monthFromMarch + 2 : monthFromMarch - 10;  // from 0
    // January and February close an era year begun in March, so they count to the next year.
    const auto year = yearOfEra + era * 400 + (month <= 1 ? 1 : 0);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[((days % 7) + 7) % 7], day, kMonths[month],
                       year, time / 3600, time / 60 % 60, time % 60);
}

const std::string& currentHttpDate() {
    // A start no clock returns, so the first call always formats.
    thread_local std::int64_t second = std::numeric_limits<std::int64_t>::min();
    thread_local std::string text;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (now != second) {
        second = now;
        text = httpDate(now);
    }
    return text;
}

}  // namespace tarvel::web_server
