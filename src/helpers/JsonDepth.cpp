#include "helpers/JsonDepth.h"

namespace tarvel::helpers {

using nlohmann::json;

nlohmann::json parseBoundedJson(const std::string& text, int maxDepth, std::size_t maxValues) {
    std::size_t values = 0;
    // The callback sees each container open at the depth of its parent (the outermost at 0).
    const json::parser_callback_t bound = [maxDepth, maxValues, &values](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= maxDepth) throw JsonTooDeep();
        if ((opens || event == json::parse_event_t::value) && ++values > maxValues) throw JsonTooLarge();
        return true;
    };
    return json::parse(text, bound, true, false);
}

}  // namespace tarvel::helpers
