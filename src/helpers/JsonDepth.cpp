#include "helpers/JsonDepth.h"

namespace tarvel::helpers {

using nlohmann::json;

nlohmann::json parseBoundedJson(const std::string& text, int maxDepth) {
    // The callback sees each container open at the depth of its parent (the outermost at 0).
    const json::parser_callback_t bound = [maxDepth](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= maxDepth) throw JsonTooDeep();
        return true;
    };
    return json::parse(text, bound, true, false);
}

}  // namespace tarvel::helpers
