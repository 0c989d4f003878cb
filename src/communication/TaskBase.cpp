/*
 * Stores a request's outcome through its promise exactly once, and measures the request's age from
 * its creation time on the steady clock.
 */
#include "communication/TaskBase.h"

#include <cstdint>
#include <utility>

namespace tarvel::communication_server {

const zef_server::NameMap<int> taskTypeNames = {
    {"SEND", SEND}, {"ADD", ADD},   {"REMOVE", REMOVE},
    {"CONFIGURE", CONFIGURE}, {"OPEN", OPEN}, {"CLOSE", CLOSE},
};

TaskBase::TaskBase(int type, const std::string& params)
    : params(params), type(type), creationTime(Clock::now()) {}

TaskBase::TaskBase(TaskBase&& other)
    : params(other.params), type(other.type), promise(std::move(other.promise)),
      creationTime(other.creationTime) {}

void TaskBase::setResult(const std::string& value) {
    // Error value 0 converts to false, so a holder that tests `error` sees success.
    promise.set_value(TaskResult{value, std::error_code(0, std::system_category())});
}

void TaskBase::setError(const std::error_code& error) { promise.set_value(TaskResult{std::string(), error}); }

std::future<TaskResult> TaskBase::getFuture() { return promise.get_future(); }

bool TaskBase::isExpired(Clock::time_point now) const {
    // Expired means an age above 29,999,999,999 ns, that is 30 s or more: at exactly
    // 30,000,000,000 ns the task is expired, one nanosecond less and it is not.
    constexpr std::int64_t kLastFreshNanos = 29'999'999'999;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - creationTime).count() > kLastFreshNanos;
}

}  // namespace tarvel::communication_server
