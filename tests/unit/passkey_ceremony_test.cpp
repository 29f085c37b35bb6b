// Ceremony control (one ceremony at a time, replies that end only their own ceremony), the
// candidates and rows of the account picker, and the origin a frame address gives.
#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "app/passkey/ceremony.h"
#include "app/passkey/get_ceremony.h"
#include "app/passkey/passkey_channel.h"
#include "app/passkey/requests.h"
#include "framework/main_thread.h"

namespace vorn::passkey {
namespace {

// ---- Ceremony control ----

class CeremonyControl : public testing::Test {
protected:
    // Ceremony state is shared across the process, so the test thread is marked as the main thread
    // before any ceremony call.
    void SetUp() override { kiln::mark_main_thread(); }
    // Cancelling with a predicate that accepts any ceremony takes whatever is current, and ending
    // it releases it. A test that fails midway therefore does not leave the next one refused.
    void TearDown() override {
        // Leave the process idle for the next test.
        if (auto left = cancel([](const Ceremony&) { return true; })) end_ceremony(std::move(*left));
    }

    // A reply that records what it was answered with.
    ReplyPtr recording_reply() {
        // The callback captures the fixture, so answers collect in answers_ in the order they are
        // sent.
        return std::make_shared<Reply>([this](std::string text) { answers_.push_back(std::move(text)); });
    }

    std::vector<std::string> answers_;
    // Only the addresses are used: they are passed as two different web views.
    const int view_a_ = 0, view_b_ = 0;
};

TEST_F(CeremonyControl, OnlyOneCeremonyHoldsTheAuthenticator) {
    auto first = claim_ceremony(1, &view_a_);
    ASSERT_TRUE(first);
    EXPECT_EQ(current_ceremony(), *first);
    EXPECT_TRUE(is_current(*first));

    // A second claim is refused and uses its token up all the same.
    EXPECT_FALSE(claim_ceremony(2, &view_b_));
    // The refused claim with request 2 does not disturb the ceremony already held.
    EXPECT_EQ(current_ceremony(), *first);

    auto reply = recording_reply();
    reply->bind(*first);
    // The error is sent as JSON with an empty message, and sending ends the ceremony the reply is
    // bound to, so the current token drops to 0.
    reply->send_error(PasskeyError::SecurityError);
    EXPECT_EQ(answers_, std::vector<std::string>{R"({"error":"SecurityError","message":""})"});
    EXPECT_EQ(current_ceremony(), 0u);
    EXPECT_FALSE(is_current(*first));

    auto next = claim_ceremony(3, &view_a_);
    ASSERT_TRUE(next);
    // The refused claim consumed the token between them, so the next one is first + 2.
    EXPECT_EQ(*next, *first + 2);  // tokens are never reused
}

TEST_F(CeremonyControl, EachReplyAnswersOnceAndEndsOnlyItsOwnCeremony) {
    auto cancelled = claim_ceremony(1, &view_a_);
    ASSERT_TRUE(cancelled);
    auto late = recording_reply();
    late->bind(*cancelled);
    // cancel removes the ceremony matching the predicate from the current slot and hands it back;
    // end_ceremony then finishes it.
    auto taken = cancel([&](const Ceremony& c) { return c.request == 1 && c.web_view == &view_a_; });
    ASSERT_TRUE(taken);
    end_ceremony(std::move(*taken));
    EXPECT_EQ(current_ceremony(), 0u);

    // A newer ceremony starts before the cancelled one answers; that answer leaves it alone.
    auto newer = claim_ceremony(2, &view_a_);
    ASSERT_TRUE(newer);
    // The late reply still reaches its callback once, and the second send is dropped. Ending a
    // ceremony touches only its own token, so the newer ceremony stays current.
    late->send("{}");
    late->send("again");
    EXPECT_EQ(answers_, std::vector<std::string>{"{}"});
    EXPECT_EQ(current_ceremony(), *newer);
    EXPECT_TRUE(is_current(*newer));

    // A reply dropped unanswered releases its ceremony without answering.
    {
        // When the last reference to a bound, unanswered reply goes away, its ceremony ends
        // without the callback running.
        auto dropped = recording_reply();
        dropped->bind(*newer);
    }
    EXPECT_EQ(current_ceremony(), 0u);
    EXPECT_FALSE(is_current(*newer));
    EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(CeremonyControl, CancelTakesOnlyTheCeremonyItNames) {
    auto token = claim_ceremony(4, &view_a_);
    ASSERT_TRUE(token);
    auto context = std::make_shared<platform::passkey::AuthContext>(kiln::App(nullptr), nullptr, nullptr, "reason");
    // with_current runs the function only while the token is current. The call with token + 100
    // does nothing, so request stays 4 and the matching cancel below still finds it.
    with_current(*token, [&](Ceremony& c) { c.auth = context; });
    with_current(*token + 100, [&](Ceremony& c) { c.request = 99; });

    auto by = [](std::uint64_t request, const void* view) {
        return [=](const Ceremony& c) { return c.request == request && c.web_view == view; };
    };
    EXPECT_FALSE(cancel(by(4, &view_b_)));
    EXPECT_FALSE(cancel(by(5, &view_a_)));
    EXPECT_FALSE(cancel(is_stale));  // no sheet up
    EXPECT_EQ(current_ceremony(), *token);

    auto taken = cancel(by(4, &view_a_));
    ASSERT_TRUE(taken);
    end_ceremony(std::move(*taken));
    // Ending the ceremony invalidates the AuthContext it held.
    EXPECT_TRUE(context->invalidated());
    EXPECT_EQ(current_ceremony(), 0u);
}

// ---- Picker candidates and rows ----

Passkey passkey(std::string id, std::string rp_id, std::string user, std::string display, std::uint64_t created) {
    // The third and sixth fields are fixed text; the rest come from the arguments.
    return {std::move(id), std::move(rp_id), "aGFuZGxl", std::move(user), std::move(display), "a2V5", created};
}

std::vector<std::string> ids(const std::vector<Passkey>& passkeys) {
    std::vector<std::string> out;
    for (const auto& p : passkeys) out.push_back(p.id);
    return out;
}

TEST(PlanGet, CandidatesOfTheRelyingPartyNewestFirst) {
    // Only an exact relying-party id matches, so "Example.com" is left out. Results are newest
    // first and stable on ties: b at 30, then a and d, both at 10, in store order. An allow list
    // filters by exact id and does not change the order: d, zz, b gives b, d.
    Store store{{passkey("a", "example.com", "ann", "", 10), passkey("b", "example.com", "bob", "", 30),
                 passkey("c", "other.com", "cy", "", 50), passkey("d", "example.com", "di", "", 10),
                 passkey("e", "Example.com", "ed", "", 60)}};
    struct Case {
        const char* name;
        std::vector<Descriptor> allow;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no allow list: all of them, equal times in store order", {}, {"b", "a", "d"}},
        {"allow list", {{"d"}, {"zz"}, {"b"}}, {"b", "d"}},
        {"another relying party's id", {{"c"}}, {}},
        {"ids compare as exact text", {{"A"}, {"b "}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(plan_get(store, "example.com", c.allow)), c.expected);
    }
}

TEST(PickerLabels, NamesAloneUnlessTheyRepeat) {
    // The label is the user name, else the display name, else the relying-party id. Only labels
    // that occur more than once get " · " and the saved time, so the two "Ann" rows differ and
    // "Bob" stays bare.
    EXPECT_EQ(picker_labels({passkey("1", "example.com", "ann", "Ann A", 2), passkey("2", "example.com", "bob", "", 1)}),
              (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(picker_labels({passkey("1", "example.com", "", "", 1)}), std::vector<std::string>{"example.com"});

    auto rows = picker_labels({passkey("1", "example.com", "", "Ann", 1700000000),
                               passkey("2", "example.com", "", "Ann", 1600000000),
                               passkey("3", "example.com", "", "Bob", 1500000000)});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "Ann · " + saved_at(1700000000));
    EXPECT_EQ(rows[1], "Ann · " + saved_at(1600000000));
    EXPECT_NE(rows[0], rows[1]);
    EXPECT_EQ(rows[2], "Bob");
}

TEST(PickerLabels, HugeStoredNamesAreCut) {
    std::string huge(50 * 1024 * 1024, 'x');
    // Names are cut to 64 bytes before labels are compared, so the two 50 MiB names both become 64
    // x's, collide and are dated. The row stays under 128 bytes.
    auto rows = picker_labels({passkey("1", "example.com", huge, "", 2), passkey("2", "example.com", "", huge, 1)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rfind(std::string(64, 'x') + " · ", 0), 0u);  // same label twice: dated
    EXPECT_LT(rows[0].size(), 128u);
}

TEST(BoundedName, CutAt64BytesOnACharacterBoundary) {
    // At most kMaxNameBytes (64) bytes are kept, backing off to the start of a UTF-8 character.
    // "a" plus 21 euro signs is 64 bytes exactly. "ab" would leave a euro sign straddling byte 64,
    // so only 20 fit (62 bytes). A 4-byte emoji after 63 a's is dropped whole.
    const std::string euro = "\u20ac";  // 3 bytes
    std::string euros;
    for (int i = 0; i < 30; ++i) euros += euro;
    struct Case {
        std::string name;
        std::string kept;
    };
    const Case cases[] = {
        {"", ""},
        {"ann", "ann"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::string(64, 'a')},
        {"a" + euros, "a" + euros.substr(0, 63)},    // 64 bytes exactly
        {"ab" + euros, "ab" + euros.substr(0, 60)},  // a euro sign would straddle byte 64
        {std::string(63, 'a') + "\U0001F600", std::string(63, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bounded_name(c.name), c.kept) << c.name;
        EXPECT_LE(bounded_name(c.name).size(), kMaxNameBytes);
    }
}

TEST(PickerLabels, CreationTimeIsLocalDateAndMinutes) {
    // saved_at uses local time, so TZ is fixed to UTC to pin the hour. Only the hour:minute text
    // and the month are checked, not the full format.
    g_setenv("TZ", "UTC", TRUE);
    std::string text = saved_at(1700000000);  // 2023-11-14 22:13:20 UTC
    EXPECT_NE(text.find("22:13"), std::string::npos) << text;
    EXPECT_NE(text.find("11"), std::string::npos) << text;
    // Beyond what a date can hold: the number itself.
    EXPECT_EQ(saved_at(~std::uint64_t{0}), std::to_string(~std::uint64_t{0}));
}

// ---- The origin of a frame ----

// The serialized security origins the web process records, and addresses (the view's own).
TEST(PageOriginOf, OriginsAndAddresses) {
    // Scheme is lowercased and host case kept. A scheme's default port (443 for https, 80 for
    // http) becomes 0, while any other is kept, so https on 80 stays 80. IPv6 hosts keep their
    // brackets, and path, query and fragment are dropped.
    struct Case {
        const char* url;
        std::optional<PageOrigin> origin;
    };
    const Case cases[] = {
        {"http://localhost:8080/path?q#f", PageOrigin{"http", "localhost", 8080}},
        {"HTTPS://Login.Example.com/", PageOrigin{"https", "Login.Example.com", 0}},
        {"https://example.com:443/", PageOrigin{"https", "example.com", 0}},
        {"http://example.com:80/", PageOrigin{"http", "example.com", 0}},
        {"https://example.com:80/", PageOrigin{"https", "example.com", 80}},
        {"http://[::1]:3000/", PageOrigin{"http", "[::1]", 3000}},
        {"http://127.0.0.1/", PageOrigin{"http", "127.0.0.1", 0}},
        {"http://localhost:8080", PageOrigin{"http", "localhost", 8080}},
        {"https://example.com", PageOrigin{"https", "example.com", 0}},
        {"http://[2001:db8::1]:9000", PageOrigin{"http", "[2001:db8::1]", 9000}},
        {"null", std::nullopt},  // opaque: sandboxed frames, data: documents
        {"", std::nullopt},
        {"about:blank", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto origin = page_origin(c.url);
        // Asserting here stops a case before the expected optional is dereferenced when no origin
        // was expected.
        ASSERT_EQ(origin.has_value(), c.origin.has_value());
        if (!origin) continue;
        EXPECT_EQ(origin->scheme, c.origin->scheme);
        EXPECT_EQ(origin->host, c.origin->host);
        EXPECT_EQ(origin->port, c.origin->port);
    }
}

}
}
