// libSelvid's answer handling on any bytes: the answer arrives through
// curlContentParser in pieces, is parsed as parseAnswer does, and
// jsonResponseParsed takes the key that the request waits for. No crash, no
// read out of bounds, errors only as exceptions, and an accepted answer always
// leaves a value of the request's type (a well-formed id for Id).
//
// Input: byte 0 picks the request kind (Exist, Id, Success or an unknown
// one), byte 1 the size of the pieces; the rest is the answer.
#include "Korvel/App/Selvid/SelvidUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace {

using Korvel::App::CurlContent;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool WellFormedId(const std::string& id)
{
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int kind = data[0] % 4;
    const size_t piece = 1 + data[1] % 64;
    // libCurl hands over writable buffers; so does this.
    std::vector<char> answer(data + 2, data + size);

    CurlContent content(kind);
    size_t taken = 0;
    while (taken < answer.size()) {
        const size_t n = std::min(piece, answer.size() - taken);
        if (Korvel::App::curlContentParser(answer.data() + taken, 1, n, &content) != n) {
            break; // the parser refused more: libcurl would end the transfer here
        }
        taken += n;
    }
    Check(content.received.size() == taken);

    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(content.received, nullptr, true, false);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    bool accepted = false;
    try {
        accepted = Korvel::App::jsonResponseParsed(parsed, content);
    } catch (const std::exception&) {
        return 0;
    }
    Check(accepted == content.answered);
    if (accepted) {
        if (kind == CurlContent::Id) {
            Check(std::holds_alternative<std::string>(content.value) &&
                  WellFormedId(std::get<std::string>(content.value)));
        } else {
            Check(kind == CurlContent::Exist || kind == CurlContent::Success);
            Check(std::holds_alternative<bool>(content.value));
        }
    }
    return 0;
}
