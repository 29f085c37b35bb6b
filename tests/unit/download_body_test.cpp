#include <gtest/gtest.h>

#include "app/download/body_decoder.h"

using vorn::download::ChunkedFraming;

namespace {
struct Fed {
    std::string body;
    bool done = false;
    std::string error;
};

// Feeds `raw` in pieces of `piece` bytes, as reads of any size would deliver it.
Fed feed(const std::string& raw, size_t piece) {
    ChunkedFraming framing;
    Fed fed;
    for (size_t at = 0; at < raw.size(); at += piece) {
        auto status = framing.feed(std::string_view(raw).substr(at, piece), fed.body);
        if (!status.ok()) {
            fed.error = status.error();
            break;
        }
    }
    fed.done = framing.done();
    return fed;
}
}

TEST(ChunkedFraming, ReadsTheBodyAndKnowsWhetherItsLastChunkCame) {
    struct Case {
        std::string raw;
        std::string body;
        bool done;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", true, ""},
        {"5;name=value\r\nhello\r\n0\r\nExpires: never\r\n\r\n", "hello", true, ""},  // extensions, trailers
        {"A\n0123456789\n0\n\n", "0123456789", true, ""},                               // bare line feeds
        {"5\r\nhello\r\n", "hello", false, ""},                                          // cut between chunks
        {"5\r\nhel", "hel", false, ""},                                                  // cut inside a chunk
        {"5\r\nhello\r\n0\r\n", "hello", false, ""},                                     // cut before the last line
        {"zz\r\nhello\r\n", "", false, "malformed chunk size"},
        {"\r\n", "", false, "malformed chunk size"},
        {"5\r\nhelloX\r\n0\r\n\r\n", "hello", false, "malformed chunk end"},
        {"10000000000000000\r\n", "", false, "malformed chunk size"},                    // beyond 64 bits
    };
    for (const auto& c : cases) {
        for (size_t piece : {c.raw.size(), size_t{1}, size_t{3}}) {
            SCOPED_TRACE(testing::Message() << c.raw << " in pieces of " << piece);
            const auto fed = feed(c.raw, piece);
            EXPECT_EQ(fed.body, c.body);
            EXPECT_EQ(fed.done, c.done);
            EXPECT_EQ(fed.error, c.error);
        }
    }
}
