/*
 * Tests the two stages of reading a download body: ChunkedFraming strips chunked transfer framing,
 * and ContentDecoder undoes the content codings that content_codings lists from a Content-Encoding
 * header. Each input is fed in several piece sizes, down to single bytes, so the results must not
 * depend on where reads split the stream. ContentDecoder is driven by pushing bytes, then pulling
 * until a pull comes back empty, with a last drain marked as the end. The gzip and compress
 * helpers come from the shared download test support.
 */
#include <gtest/gtest.h>

#include "app/download/body_decoder.h"
#include "download_test_support.h"

#include <algorithm>

using vorn::download::ChunkedFraming;

namespace {
// Result of one feed: the body gathered so far, whether the last chunk and its closing blank line
// were seen, and the first error.
struct Fed {
    std::string body;
    bool done = false;
    std::string error;
};

// Feeds `raw` in pieces of `piece` bytes, as reads of any size would deliver it.
Fed feed(const std::string& raw, size_t piece) {
    ChunkedFraming framing;
    Fed fed;
    // Feeding stops at the first error. The last piece may be shorter than piece.
    for (size_t at = 0; at < raw.size(); at += piece) {
        auto status = framing.feed(std::string_view(raw).substr(at, piece), fed.body);
        if (!status.ok()) {
            fed.error = status.error();
            break;
        }
    }
    // done is read even after an error; every failing case expects it to be false.
    fed.done = framing.done();
    return fed;
}
}

// Framing is done only after the zero-size chunk and the blank line that ends the trailers. Input
// that stops before that is not an error, just not done. Bytes already passed through stay in the
// body when a later check fails, as in the "helloX" case.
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
        {"A\n0123456789\n0\n\n", "0123456789", true, ""},                             // bare line feeds
        {"5\r\nhello\r\n", "hello", false, ""},                                       // cut between chunks
        {"5\r\nhel", "hel", false, ""},                                               // cut inside a chunk
        {"5\r\nhello\r\n0\r\n", "hello", false, ""},                                  // cut before the last line
        {"zz\r\nhello\r\n", "", false, "malformed chunk size"},
        {"\r\n", "", false, "malformed chunk size"},
        {"5\r\nhelloX\r\n0\r\n\r\n", "hello", false, "malformed chunk end"},
        {"10000000000000000\r\n", "", false, "malformed chunk size"},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        // The whole input at once, one byte at a time and three bytes at a time, which puts splits
        // inside line endings and size lines.
        for (size_t piece : {c.raw.size(), size_t{1}, size_t{3}}) {
            SCOPED_TRACE(testing::Message() << c.raw << " in pieces of " << piece);
            const auto fed = feed(c.raw, piece);
            EXPECT_EQ(fed.body, c.body);
            EXPECT_EQ(fed.done, c.done);
            EXPECT_EQ(fed.error, c.error);
        }
    }
}

namespace {
using vorn::download::Coding;
using vorn::download::ContentDecoder;
using vorn::test::compress;
using vorn::test::gzip;

// largest_pull records the biggest single piece that pull returned, for the bound check in the
// bomb test.
struct Decoded {
    std::string body;
    std::string error;
    size_t largest_pull = 0;
};

// Pushes `coded` in pieces of `piece` bytes, pulling everything after each, then ends it.
Decoded decode(const std::vector<Coding>& codings, const std::string& coded, size_t piece) {
    ContentDecoder decoder(codings);
    Decoded decoded;
    // Pulls until the decoder returns an empty piece; an error stops draining and is kept.
    auto drain = [&](bool at_end) {
        for (;;) {
            auto bytes = decoder.pull(at_end);
            if (!bytes.ok()) {
                decoded.error = bytes.error();
                return false;
            }
            if (bytes->empty()) return true;
            decoded.largest_pull = std::max(decoded.largest_pull, bytes->size());
            decoded.body.append(*bytes);
        }
    };
    for (size_t at = 0; at < coded.size(); at += piece) {
        decoder.push(std::string_view(coded).substr(at, piece));
        // A failure stops pushing, so the body holds only what came out before the error.
        if (!drain(false)) return decoded;
    }
    // With no input at all only this final pull runs, and it must still report that the body ended
    // early.
    drain(true);
    return decoded;
}
}

// Codings are listed in the order they were applied, so {deflate, gzip} expects gzip as the outer
// layer: gzip(zlib). Two gzip members back to back decode as one text, but other trailing bytes
// are an error. Errors are matched by prefix, since the "not gzip" message continues with detail
// from the decompressor.
TEST(ContentDecoder, UndoesEveryMemberAndEveryCodingOrFails) {
    std::string text;
    // The text grows to at least 300,000 bytes so that it spans many pieces and pulls.
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + "\n";
    const auto half = text.substr(0, 1000);
    const auto rest = text.substr(1000);
    const auto zlib = compress(text, G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
    struct Case {
        const char* name;
        std::vector<Coding> codings;
        std::string coded;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"gzip", {Coding::gzip}, gzip(text), text, ""},
        {"two members", {Coding::gzip}, gzip(half) + gzip(rest), text, ""},
        {"gzip, gzip", {Coding::gzip, Coding::gzip}, gzip(gzip(text)), text, ""},
        {"zlib deflate", {Coding::deflate}, zlib, text, ""},
        {"raw deflate", {Coding::deflate}, compress(text, G_ZLIB_COMPRESSOR_FORMAT_RAW), text, ""},
        {"deflate, gzip", {Coding::deflate, Coding::gzip}, gzip(zlib), text, ""},
        {"cut", {Coding::gzip}, gzip(text).substr(0, 500), "", "the compressed body ends early"},
        {"empty", {Coding::gzip}, "", "", "the compressed body ends early"},
        {"one byte after",
         {Coding::gzip},
         gzip(half) + "x",
         half,
         "the compressed body is damaged: data follows its end"},
        {"bytes after deflate",
         {Coding::deflate},
         zlib + zlib,
         text,
         "the compressed body is damaged: data follows its end"},
        {"not gzip", {Coding::gzip}, "plain text, not compressed", "", "the compressed body is damaged: "},
    };
    for (const auto& c : cases) {
        // The piece sizes are one more than the input (so it all arrives at once), then 1, 7 and
        // 4096 bytes.
        for (size_t piece : {c.coded.size() + 1, size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << c.name << " in pieces of " << piece);
            const auto decoded = decode(c.codings, c.coded, piece);
            EXPECT_TRUE(decoded.error.starts_with(c.error)) << decoded.error;
            // Requiring both to be empty or both to be set stops an empty expected prefix from
            // matching any error.
            EXPECT_EQ(decoded.error.empty(), c.error.empty()) << decoded.error;
            if (c.error.empty()) {
                EXPECT_TRUE(decoded.body == c.body);  // too long to print
            }
        }
    }
}

// 64 MiB of zeros gzipped twice shrinks to under 100,000 bytes. The decoder must still produce all
// of it, but never more than kLargestPull bytes in one pull.
TEST(ContentDecoder, HandsOutABombInBoundedPieces) {
    const std::string zeros(64 * 1024 * 1024, '\0');
    const auto coded = gzip(gzip(zeros));  // a few hundred bytes
    ASSERT_LT(coded.size(), 100000u);
    const auto decoded = decode({Coding::gzip, Coding::gzip}, coded, coded.size());
    EXPECT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_EQ(decoded.body.size(), zeros.size());
    EXPECT_LE(decoded.largest_pull, ContentDecoder::kLargestPull);
}

// Tokens are trimmed and lowercased, x-gzip counts as gzip, and identity and empty tokens are
// skipped, with order kept. The first unknown token fails with its lowercased name, and five
// codings are too many.
TEST(ContentCodings, ListsWhatCanBeUndoneAndRefusesMixtures) {
    using vorn::download::content_codings;
    const std::vector<std::pair<std::string, std::vector<Coding>>> decoded = {
        {"gzip", {Coding::gzip}},
        {" X-GZIP ", {Coding::gzip}},
        {"deflate, gzip", {Coding::deflate, Coding::gzip}},
        {"gzip,identity,,gzip", {Coding::gzip, Coding::gzip}},
        {"identity", {}},
        {"", {}},
    };
    for (const auto& [header, codings] : decoded) {
        auto listed = content_codings(header);
        ASSERT_TRUE(listed.ok()) << header << ": " << listed.error();
        EXPECT_EQ(*listed, codings) << header;
    }
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"br", "unsupported content encoding br"},
        {"X-Foo", "unsupported content encoding x-foo"},
        {"br, zstd", "unsupported content encoding br"},
        {"identity, compress", "unsupported content encoding compress"},
        {"gzip, br", "unsupported content encoding br"},
        {"zstd, deflate", "unsupported content encoding zstd"},
        {"gzip, gzip, gzip, gzip, gzip", "too many content encodings"},
    };
    for (const auto& [header, error] : refused) {
        auto listed = content_codings(header);
        ASSERT_FALSE(listed.ok()) << header;
        EXPECT_EQ(listed.error(), error) << header;
    }
}
