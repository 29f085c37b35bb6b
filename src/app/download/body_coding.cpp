/*
 * Decodes an HTTP response body in two layers: ChunkedFraming strips HTTP/1.1 chunk framing line
 * by line and keeps a partial line across feed calls, while ContentDecoder undoes gzip and deflate
 * through a chain of GIO zlib converters set up from the list content_codings parses. A pull asks
 * the last stage for output. Each stage that runs short refills from the stage before it, and the
 * first stage refills from the pushed bytes, so data is drawn backwards through the chain in
 * bounded pieces. Once input has ended, each stage checks that its stream finished with nothing
 * after it.
 */
#include "app/download/body_coding.h"

#include <algorithm>
#include <optional>

namespace vorn::download {

namespace {
// No chunk-size line or trailer of a real server comes near this.
constexpr std::size_t kLongestLine = 8192;
// More codings than any server applies; each costs a converter and a buffer.
constexpr std::size_t kMostCodings = 4;
constexpr std::string_view kEndsEarly = "the compressed body ends early";
constexpr std::string_view kDataAfter = "the compressed body is damaged: data follows its end";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The size of a chunk-size line ("1a2b", "1a2b;name=value"), or nothing.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
    // Extensions after ';' are ignored. More than 15 hex digits is refused, which keeps the value
    // within 60 bits so the loop cannot overflow; for example " 1a;x=y" gives 26.
    line = trimmed(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > 15) return std::nullopt;
    std::uint64_t size = 0;
    for (char c : line) {
        const int digit = g_ascii_xdigit_value(c);
        if (digit < 0) return std::nullopt;
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    return size;
}

// A zlib header: compression method 8 and a check that makes the first two bytes a multiple of 31.
bool zlib_header(unsigned char first, unsigned char second) {
    // Example: 0x78 0x9c has method 8 and window field 7, and 0x789c = 30876 = 31 × 996, so it
    // passes.
    return (first & 0x0f) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}
}

Status ChunkedFraming::end_of_line() {
    std::string_view line = line_;
    // A bare LF also ends a line; a CR before it is dropped.
    if (line.ends_with('\r')) line.remove_suffix(1);
    switch (state_) {
    case State::size: {
        auto size = chunk_size(line);
        if (!size) return Err{std::string("malformed chunk size")};
        left_ = *size;
        // A zero size marks the last chunk, and trailer lines follow it until an empty one.
        state_ = left_ > 0 ? State::data : State::trailer;
        break;
    }
    case State::data_end:
        // The CRLF that closes each chunk's data must arrive as an empty line.
        if (!line.empty()) return Err{std::string("malformed chunk end")};
        state_ = State::size;
        break;
    case State::trailer:
        if (line.empty()) state_ = State::done;
        break;
    case State::data:
    case State::done: break;
    }
    line_.clear();
    return success();
}

Status ChunkedFraming::feed(std::string_view raw, std::string& out) {
    // Bytes after the final empty line are left unread, and line_ keeps a line that is split
    // across calls.
    while (!raw.empty() && state_ != State::done) {
        if (state_ == State::data) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, raw.size()));
            out.append(raw.substr(0, take));
            raw.remove_prefix(take);
            left_ -= take;
            if (left_ == 0) state_ = State::data_end;
            continue;
        }
        const size_t newline = raw.find('\n');
        line_.append(raw.substr(0, newline));
        // This is checked before waiting for a newline, so a stream that never sends one cannot
        // grow line_ past kLongestLine.
        if (line_.size() > kLongestLine) return Err{std::string("malformed chunk framing")};
        if (newline == std::string_view::npos) return success();
        raw.remove_prefix(newline + 1);
        if (auto ended = end_of_line(); !ended.ok()) return ended;
    }
    return success();
}

Result<std::vector<Coding>> content_codings(std::string_view header) {
    std::vector<Coding> codings;
    std::vector<std::string> unknown;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        std::string name(trimmed(header.substr(0, comma)));
        header.remove_prefix(comma == std::string_view::npos ? header.size() : comma + 1);
        for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
        if (name.empty() || name == "identity") continue;
        if (name == "gzip" || name == "x-gzip") codings.push_back(Coding::gzip);
        else if (name == "deflate") codings.push_back(Coding::deflate);
        else unknown.push_back(std::move(name));
        if (codings.size() + unknown.size() > kMostCodings) return Err{std::string("too many content encodings")};
    }
    // Only the first unknown name is reported, and only after the whole list is read, so the
    // too-many error wins over the unknown one.
    if (!unknown.empty()) return Err{"unsupported content encoding " + unknown.front()};
    return codings;
}

ContentDecoder::ContentDecoder(std::vector<Coding> codings) {
    // Example: "gzip, deflate" means gzip was applied first, so stages_[0] inflates the deflate
    // layer from the raw bytes and stages_[1] gunzips its output.
    for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) stages_.push_back(Stage{*coding});
}

Result<std::string_view> ContentDecoder::pull(bool at_end) {
    out_.clear();
    if (stages_.empty()) {
        const size_t take = std::min(raw_.size(), kLargestPull);
        out_.assign(raw_, 0, take);
        raw_.erase(0, take);
        return std::string_view(out_);
    }
    if (auto made = produce(stages_.size() - 1, out_, kLargestPull, at_end); !made.ok()) return Err{made.error()};
    return std::string_view(out_);
}

// Appends what the stage before `index` (or the pushed bytes, for the first) has to the stage's
// input; `got` tells whether anything came.
Status ContentDecoder::refill(std::size_t index, bool at_end, bool* got) {
    Stage& stage = stages_[index];
    stage.input.erase(0, stage.offset);
    stage.offset = 0;
    const size_t before = stage.input.size();
    if (index == 0) {
        stage.input.append(raw_);
        raw_.clear();
    } else if (auto made = produce(index - 1, stage.input, before + kLargestPull, at_end); !made.ok()) {
        return made;
    }
    *got = stage.input.size() > before;
    if (*got) stage.need_more = false;
    return success();
}

Status ContentDecoder::produce(std::size_t index, std::string& out, std::size_t limit, bool at_end) {
    Stage& stage = stages_[index];
    while (out.size() < limit) {
        // need_more asks for more than is present, which forces a refill. Inside a member any byte
        // will do, and between members two bytes are needed to recognise the next header.
        const size_t left = stage.input.size() - stage.offset;
        // A new member shows its kind in its first two bytes.
        const size_t wanted = stage.need_more ? left + 1 : stage.in_member ? 1 : 2;
        // When the last step filled its output, the converter may still hold data, so it is
        // stepped even without new input.
        if (left < wanted && !stage.full_output) {
            bool got = false;
            if (auto filled = refill(index, at_end, &got); !filled.ok()) return filled;
            if (got) continue;
            if (!at_end) return success();
            // Everything is in.
            if (stage.in_member || !stage.started) return Err{std::string(kEndsEarly)};
            // Example: a single stray byte after a finished gzip member ends up here.
            if (stage.input.size() > stage.offset) return Err{std::string(kDataAfter)};
            return success();
        }
        if (auto stepped = step(stage, out, limit); !stepped.ok()) return stepped;
    }
    return success();
}

Status ContentDecoder::step(Stage& stage, std::string& out, std::size_t limit) {
    std::string_view input(stage.input.data() + stage.offset, stage.input.size() - stage.offset);
    // This is reached only with at least two unread bytes, because produce asks for two while
    // outside a member.
    if (!stage.in_member) {
        const auto first = static_cast<unsigned char>(input[0]);
        const auto second = static_cast<unsigned char>(input[1]);
        GZlibCompressorFormat format = G_ZLIB_COMPRESSOR_FORMAT_GZIP;
        if (stage.coding == Coding::gzip) {
            // The first member's header is the decompressor's to judge; after a member, only
            // another member may follow.
            if (stage.started && (first != 0x1f || second != 0x8b)) return Err{std::string(kDataAfter)};
        } else {
            if (stage.started) return Err{std::string(kDataAfter)};
            // Deflate carries one stream: a valid zlib header selects the zlib format, and
            // anything else is read as raw deflate.
            format = zlib_header(first, second) ? G_ZLIB_COMPRESSOR_FORMAT_ZLIB : G_ZLIB_COMPRESSOR_FORMAT_RAW;
        }
        // A finished converter is reset and reused for the next gzip member.
        if (stage.converter) g_converter_reset(stage.converter.get());
        else stage.converter = adopt_gobject(G_CONVERTER(g_zlib_decompressor_new(format)));
        stage.started = stage.in_member = true;
    }
    char buffer[64 * 1024];
    // The output never goes past limit, which is how pull keeps each result within kLargestPull.
    const size_t room = std::min(sizeof buffer, limit - out.size());
    gsize read = 0;
    gsize written = 0;
    GErrorSlot error;
    const auto result = g_converter_convert(stage.converter.get(), input.data(), input.size(), buffer, room,
                                            G_CONVERTER_NO_FLAGS, &read, &written, error.out());
    if (result == G_CONVERTER_ERROR) {
        // Partial input is not damage: the converter needs more bytes, and produce fetches them
        // before stepping again.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT))
            return Err{std::string("the compressed body is damaged: ") + error.message()};
        stage.full_output = false;
        stage.need_more = true;
        return success();
    }
    stage.offset += read;
    out.append(buffer, written);
    // Example: with room 64 KiB, written 64 KiB and the member not finished, full_output is set
    // and the next round steps again without new input.
    stage.full_output = result != G_CONVERTER_FINISHED && written == room;
    stage.need_more = read == 0 && written == 0;
    if (result == G_CONVERTER_FINISHED) stage.in_member = false;
    return success();
}

}
