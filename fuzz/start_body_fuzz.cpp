// Fuzzes the start body decoder: no crash, no hang, and two invariants — a decoded record
// survives a round trip through JSON, and an error's line and column lie inside the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/start_body.hpp"

namespace {

using service::codec::StartParams;

// Aborts rather than returning a failure, so the fuzzer records the input as a crash; unlike
// assert, it still works with NDEBUG.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::string quote(const std::string& text) {
    std::string out = "\"";
    // Unsigned matters: where char is signed, bytes from 0x80 up would be negative and fall into
    // the control-character branch instead of passing through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string encode(const StartParams& p) {
    std::string out = "{\"path\":" + quote(p.path) + ",\"arg\":" + quote(p.arg) + ",\"args\":";
    // Absent args are written as null and an empty list as [], so the round trip can tell the two
    // apart.
    if (!p.args) return out + "null}";
    out += "[";
    for (std::size_t i = 0; i < p.args->size(); ++i) out += (i ? "," : "") + quote((*p.args)[i]);
    return out + "]}";
}

// "... at line L column C": L and C name a place inside the body.
void check_place(const std::string& body, const std::string& message) {
    // The last match counts, so the same words earlier in the message are not taken for the place.
    const auto at = message.rfind(" at line ");
    check(at != std::string::npos, "message without a place");
    unsigned long line = 0, column = 0;
    check(std::sscanf(message.c_str() + at, " at line %lu column %lu", &line, &column) == 2,
          "unreadable place");
    check(line >= 1, "line 0");
    std::size_t start = 0;
    for (unsigned long l = 1; l < line; ++l) {
        const auto lf = body.find('\n', start);
        check(lf != std::string::npos, "line past the body");
        start = lf + 1;
    }
    const auto lf = body.find('\n', start);
    const std::size_t length = (lf == std::string::npos ? body.size() : lf) - start;
    check(column <= length, "column past the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto decoded = service::codec::decode_start_body(body);
    if (const auto* message = std::get_if<std::string>(&decoded)) {
        check_place(body, *message);
        return 0;
    }
    const auto& params = std::get<StartParams>(decoded);
    // Records are compared, not text: the body's spacing and escapes may differ from what encode
    // writes.
    auto again = service::codec::decode_start_body(encode(params));
    check(std::holds_alternative<StartParams>(again), "re-encoded record does not decode");
    check(std::get<StartParams>(again) == params, "record changed in a round trip");
    return 0;
}
