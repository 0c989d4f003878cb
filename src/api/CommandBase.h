#pragma once
// One JSON-RPC method. A command holds only the components it calls and keeps no per-call
// state, so one object serves any number of connection threads at once.

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarvel::command_manager {

class CommandBase {
public:
    virtual ~CommandBase() = default;

    /// The request's "params" as compact JSON text (empty when the request had none) in, the
    /// method's result as JSON text out. Failures leave as exceptions; the dispatcher maps them.
    virtual std::string execute(const std::string& params) = 0;

    /// For a method that waits for its store's turn: the result of execute when the call is found
    /// to be short (a small settings section), so that it does not wait behind long ones;
    /// nothing when it must wait. Fails as execute does.
    virtual std::optional<std::string> executeAtOnce(const std::string& /*params*/) { return std::nullopt; }
};

/// A command over one component, which it holds from construction to destruction.
template <typename Component>
class CommandOn : public CommandBase {
public:
    explicit CommandOn(std::shared_ptr<Component> component) : component(std::move(component)) {}

protected:
    std::shared_ptr<Component> component;
};

/// The result of the methods that answer nothing in particular.
inline const std::string kNullResult = R"({"value":null})";

}  // namespace tarvel::command_manager
