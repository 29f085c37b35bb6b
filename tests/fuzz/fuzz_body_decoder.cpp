// Feeds arbitrary bytes to the download body's chunked framing and content decoder, in codings
// the first byte picks, once whole and once cut into pieces the second byte picks: the outcome
// must not depend on how the bytes arrive, and no pull may exceed its bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/download/body_coding.h"

namespace {

using vorn::download::ChunkedFraming;
using vorn::download::Coding;
using vorn::download::ContentDecoder;

// Past this the output is not compared: a small input may decode to a huge one.
constexpr std::size_t kMostOutput = 8 * 1024 * 1024;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

struct Outcome {
    bool ok = true;
    bool too_large = false;
    std::string body;
};

// Decodes `pieces` in turn, as the download task would; an error ends it.
Outcome decode(const std::vector<std::string_view>& pieces, const std::vector<Coding>& codings, bool chunked) {
    Outcome outcome;
    ChunkedFraming framing;
    ContentDecoder decoder(codings);
    auto drain = [&](bool at_end) {
        for (;;) {
            auto bytes = decoder.pull(at_end);
            if (!bytes.ok()) return false;
            require(bytes->size() <= ContentDecoder::kLargestPull, "a pull stays within its bound");
            if (bytes->empty()) return true;
            outcome.body.append(*bytes);
            if (outcome.body.size() > kMostOutput) {
                outcome.too_large = true;
                return false;
            }
        }
    };
    for (auto piece : pieces) {
        if (chunked) {
            if (framing.done()) break;
            std::string framed;
            if (!framing.feed(piece, framed).ok()) return Outcome{false, false, {}};
            decoder.push(framed);
        } else {
            decoder.push(piece);
        }
        if (!drain(false)) {
            outcome.ok = false;
            return outcome;
        }
    }
    if (chunked && !framing.done()) return Outcome{false, false, {}};
    outcome.ok = drain(true);
    return outcome;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const std::uint8_t cuts = data[1];
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<Coding> codings;
    for (int i = 0; i < (pick & 3); ++i) codings.push_back((pick >> (2 + i)) & 1 ? Coding::deflate : Coding::gzip);
    const bool chunked = (pick & 0x80) != 0;

    const auto whole = decode({body}, codings, chunked);

    std::vector<std::string_view> pieces;
    const std::size_t step = 1 + cuts % 61;
    for (std::size_t at = 0; at < body.size(); at += step) pieces.push_back(body.substr(at, step));
    const auto cut = decode(pieces, codings, chunked);

    if (!whole.too_large && !cut.too_large) {
        require(whole.ok == cut.ok, "the outcome does not depend on the pieces");
        if (whole.ok) require(whole.body == cut.body, "the body does not depend on the pieces");
    }

    // The header's own reader: never more codings than it allows, whatever the text.
    auto listed = vorn::download::content_codings(body.substr(0, 256));
    if (listed.ok()) require(listed->size() <= 4, "few codings");
    return 0;
}
