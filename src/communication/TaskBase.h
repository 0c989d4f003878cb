#pragma once
// A channel request on its way from the thread that received it to the thread that carries it
// out, and its outcome on the way back. The requester takes the future and blocks on it; the
// task travels by shared pointer through the queues; whoever finishes it stores the result or
// the error exactly once. A task released without a result breaks its promise, so the waiter
// gets std::future_error (broken_promise) instead of waiting for ever.

#include <chrono>
#include <future>
#include <string>
#include <system_error>

#include "base/EnumNames.h"

namespace tarvel::communication_server {

/// The kind of a request; the values key the handler tables of the channel manager and channels.
enum TaskType : int { SEND = 0, ADD = 1, REMOVE = 2, CONFIGURE = 3, OPEN = 4, CLOSE = 5 };

/// "ADD" -> 1 and the other five, for log lines (zef_server::enumToName); read-only after
/// static initialisation.
extern const zef_server::NameMap<int> taskTypeNames;

/// A failure travels as a value, not as an exception: `get()` returns and the holder tests `error`.
struct TaskResult {
    std::string value;     ///< the JSON result text; empty when the request failed
    std::error_code error; ///< 0 in std::system_category() on success
};

class TaskBase {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~TaskBase() = default;

    TaskBase(const TaskBase&) = delete;
    TaskBase& operator=(const TaskBase&) = delete;
    TaskBase& operator=(TaskBase&&) = delete;

    /// Reads the params into the task's own fields: true when the request is valid; otherwise
    /// the error is already stored (setError) and the result is false. Never throws.
    virtual bool parse() = 0;

    /// Stores a success; the waiter wakes. A second result throws std::future_error
    /// (promise_already_satisfied), a moved-from task throws it with no_state.
    void setResult(const std::string& value);
    /// Stores a failure with an empty value; the same exceptions as setResult.
    void setError(const std::error_code& error);
    /// The future of the result; once only (then future_already_retrieved).
    std::future<TaskResult> getFuture();

    int getType() const { return type; }
    bool isType(const int& other) const { return type == other; }
    const std::string& getParams() const { return params; }
    Clock::time_point getCreationTime() const { return creationTime; }

    /// Whether the task has lived 30 seconds or more since it was made.
    bool isExpired() const { return isExpired(Clock::now()); }
    /// The same, seen at `now`.
    bool isExpired(Clock::time_point now) const;
    /// Moves the creation time `age` into the past, as if the request had been made that much
    /// earlier: the age limit of queued requests is tested through it.
    void backdate(Clock::duration age) { creationTime -= age; }

protected:
    TaskBase(int type, const std::string& params);
    /// Takes over the request: params, type, creation time and the promise, so a future handed
    /// out before is fulfilled through the new object; `other` keeps no promise and its
    /// destruction stores nothing. Channel types make their own tasks this way.
    TaskBase(TaskBase&& other);

private:
    std::string params;
    int type;
    std::promise<TaskResult> promise;
    Clock::time_point creationTime;
};

}  // namespace tarvel::communication_server
