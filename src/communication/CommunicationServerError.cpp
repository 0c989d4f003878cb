/*
 * Maps each "CommunicationServer" error value to its message text and serves one shared category,
 * so make_error_code can turn any int into a std::error_code that a thrown std::system_error
 * carries.
 */
#include "communication/CommunicationServerError.h"

#include "base/TableErrorCategory.h"

namespace tarvel::communication_server {
namespace {

constexpr zef_server::TableErrorCategory::Entry kMessages[] = {
    {1, "Channel id does not exist"},
    {2, "Channel id already exists"},
    {3, "Too many channels created"},
    {4, "CommError"},
    {5, "CommFail"},
    {6, "Open channel error"},
    {7, "Channel settings were not applied"},
    {8, "Close channel error"},
    {9, "Channel is open"},
    {10, "Channel is closed"},
    {11, "Resource in use"},
    {12, "Invalid params"},
    {13, "CommunicationServer: impossible error"},
};

class ErrorCategory final : public zef_server::TableErrorCategory {
public:
    ErrorCategory() : TableErrorCategory("CommunicationServer", kMessages, 11) {}
};

}  // namespace

const std::error_category& errorCategory() {
    // Built once, on the first call, and safe to initialise from several threads at once; every
    // code made here points at this one object, and category comparisons compare exactly that.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int value) { return {value, errorCategory()}; }

}  // namespace tarvel::communication_server
