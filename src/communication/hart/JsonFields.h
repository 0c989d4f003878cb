#pragma once
// Reading the records of this subsystem from JSON: every key optional, a missing key taking the
// record's default, a present key of the wrong type the JSON library's type error.

#include <string>

#include <nlohmann/json.hpp>

#include "helpers/JsonNumbers.h"

namespace tarvel::communication_server::hart_modem {

/// The value itself when it is an object; otherwise type_error 306 "cannot use value() with "
/// followed by the JSON type's name, as the library's value-with-default access raises it.
const nlohmann::json& requireObject(const nlohmann::json& value);

/// The member under `key`, or nullptr when the object has none.
const nlohmann::json* findField(const nlohmann::json& object, const char* key);

/// A JSON number as an integer from `min` to `max`, refused (out_of_range 406) outside it.
using helpers::readInteger;

/// readInteger over the whole range of int.
int readInt(const nlohmann::json& value);

/// A JSON string; any other type is type_error 302 "type must be string, but is ...".
std::string readString(const nlohmann::json& value);

}  // namespace tarvel::communication_server::hart_modem
