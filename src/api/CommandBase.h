#pragma once
// One JSON-RPC method. A command holds only the components it calls and keeps no per-call
// state, so one object serves any number of connection threads at once.

#include <string>

namespace tarvel::command_manager {

class CommandBase {
public:
    virtual ~CommandBase() = default;

    /// The request's "params" as compact JSON text (empty when the request had none) in, the
    /// method's result as JSON text out. Failures leave as exceptions; the dispatcher maps them.
    virtual std::string execute(const std::string& params) = 0;
};

/// The result of the methods that answer nothing in particular.
inline const std::string kNullResult = R"({"value":null})";

}  // namespace tarvel::command_manager
