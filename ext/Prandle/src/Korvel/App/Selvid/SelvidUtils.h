#pragma once

#include "Korvel/App/Selvid/SelvidExport.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace Korvel {
namespace App {

// Time still allowed for requests to the Selvid service; disengaged: no limit.
// Every request takes the time it used off it, and at 0 no request is made.
using RequestBudget = std::optional<std::chrono::milliseconds>;

// What one request waits for and what it got.
struct SELVID_EXPORT CurlContent {
    enum Kind : int {
        Exist = 0,
        Id = 1,
        Success = 2
    };

    // Starts with the kind's starting value.
    explicit CurlContent(int kind = Exist);

    int kind;
    // "" for Id, false for Exist and Success until an answer carries the key.
    std::variant<std::string, bool> value;
    // The answer's bytes as they arrive; parsed once the transfer has ended.
    std::string received;
    // True once an answer carried the expected key with a usable value.
    bool answered = false;
};

// The service's verdict on an id.
enum class SelvidCheck : int {
    Exists = 0,   // the service knows the id
    Absent = 1,   // the service answered that it does not know it (or the id is empty)
    NoAnswer = 2, // no usable answer: transport failure, time out, budget spent, malformed answer
};

// A new id from the service; "" on any failure.
SELVID_EXPORT std::string requestSelvid(RequestBudget& budget);
SELVID_EXPORT std::string requestSelvid();

// True only when the service says that the id exists.
SELVID_EXPORT bool isValidSelvid(const std::string& id, RequestBudget& budget);
SELVID_EXPORT bool isValidSelvid(const std::string& id);

// Like isValidSelvid, but tells a refusal by the service from no answer at all.
SELVID_EXPORT SelvidCheck checkSelvid(const std::string& id, RequestBudget& budget);

// Links the ids (empty ones, mainId and "UNDEFINED" left out) to mainId.
// True when the service confirms it, and when there is nothing to link.
SELVID_EXPORT bool concatenateSelvids(const std::string& mainId, const std::set<std::string>& ids,
                                      RequestBudget& budget);
SELVID_EXPORT bool concatenateSelvids(const std::string& mainId, const std::set<std::string>& ids);

// One GET of the URL whose JSON answer fills content. Failures are reported
// to the crash reporter and leave content at its starting value.
SELVID_EXPORT void curlRequest(const std::string& url, CurlContent& content, RequestBudget& budget);

// libcurl's write callback; content points to the request's CurlContent.
SELVID_EXPORT size_t curlContentParser(char* data, size_t size, size_t count, void* content);

// Takes the key that content waits for out of a parsed answer; false when the
// answer does not carry it.
SELVID_EXPORT bool jsonResponseParsed(const nlohmann::json& answer, CurlContent& content);

} // namespace App
} // namespace Korvel
