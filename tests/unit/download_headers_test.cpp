/*
 * Tests the request-building pieces of a download: RequestUrl parsing and normalising, origin
 * comparison, the Referer value for a page and a target, which claimed page address is trusted
 * against the shown one, the order and filtering of built headers, and cookie selection. Cookie
 * lookups answer through a callback; header_for turns that into a returned value and fails the
 * test if the fake store never called back.
 */
#include <gtest/gtest.h>

#include "app/http/cookies.h"
#include "app/download/request_headers.h"
#include "download_test_support.h"

using namespace vorn::download;
using namespace vorn::http;
using vorn::test::cookie;
using vorn::test::FakeCookieSource;

namespace {
// Reports a refused fixture address as a test failure, with the parser's error, before taking its
// value.
RequestUrl url(const std::string& text) {
    auto parsed = RequestUrl::parse(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
    return std::move(parsed).value();
}

// The header the lookup answers; the fake store answers at once.
template <typename... Clock>
std::optional<std::string> header_for(FakeCookieSource& store, const RequestUrl& address, Clock... now) {
    // The outer optional records whether the callback ran at all; the inner one is the header,
    // which may itself be absent.
    std::optional<std::optional<std::string>> answer;
    // The clock pack holds zero or one value, so one helper calls the lookup with or without a
    // time.
    cookie_header_for_url(store, address, now..., [&](std::optional<std::string> header) { answer = header; });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::nullopt);
}
}

TEST(DownloadUrl, ParsesOnlyAbsoluteAddressesWithAHostForHttp) {
    // The scheme is lowered, the default port 80 dropped and "a/../b" collapsed to "b", while
    // query and fragment stay.
    EXPECT_EQ(url("HTTP://h:80/a/../b?x#f").text(), "http://h/b?x#f");
    EXPECT_EQ(url("http://h/a b").path(), "/a%20b");
    // An IPv6 host comes back without its brackets, and https with no port defaults to 443.
    EXPECT_EQ(url("http://[::1]:8080/x").host(), "::1");
    EXPECT_EQ(url("https://h").port(), 443);
    // Refused: no scheme, an empty or missing host, a port over 65535 and the empty string; the
    // NUL case is built with length 12 so the byte stays inside.
    for (const char* bad : {"relative/x", "http:///x", "http://", "http:x", "http://h:99999/", ""})
        EXPECT_FALSE(RequestUrl::parse(bad).ok()) << bad;
    EXPECT_FALSE(RequestUrl::parse(std::string("http://h/a\0b", 12)).ok());
    EXPECT_TRUE(RequestUrl::parse("ftp://h/x").ok());  // refused later, by the scheme rule
}

TEST(DownloadUrl, SameOrigin) {
    // Origins compare scheme, host without regard to case, and effective port, so an explicit
    // default port equals an omitted one.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"http://a.test/x", "http://a.test:80/y?q", true}, {"http://A.test/", "http://a.test/", true},
        {"http://a.test/", "https://a.test/", false},      {"http://a.test:81/", "http://a.test/", false},
        {"http://a.test/", "http://b.test/", false},       {"http://[::1]/", "http://[::1]:80/", true},
        {"data:text/plain,x", "data:text/plain,x", false},  // opaque origins equal only themselves
    };
    for (const auto& [a, b, same] : cases) EXPECT_EQ(same_origin(url(a), url(b)), same) << a << " vs " << b;
}

TEST(DownloadHeaders, ReferrerIsStrictOriginWhenCrossOrigin) {
    // Each tuple is page address, request address and expected Referer; a cross-origin value keeps
    // a non-default port and IPv6 brackets but drops an explicit default port, as the ":80" page
    // shows.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        // same origin: the whole page address without fragment and credentials
        {"https://site.test/docs/page?id=7#section", "https://site.test/files/a.pdf",
         "https://site.test/docs/page?id=7"},
        {"https://user:pw@site.test/p#x", "https://site.test/f", "https://site.test/p"},
        // another origin: only the origin and a slash
        {"https://site.test/docs/page?id=7", "https://cdn.test/a.pdf", "https://site.test/"},
        {"http://site.test:8080/p", "http://other.test/a", "http://site.test:8080/"},
        {"http://site.test:80/p", "https://site.test/a", "http://site.test/"},
        {"http://[::1]:8080/p", "http://127.0.0.1/a", "http://[::1]:8080/"},
        // https page to an http address: nothing
        {"https://site.test/p", "http://site.test/a.pdf", std::nullopt},
        // sources that cannot be a referrer
        {"ftp://site.test/p", "http://site.test/a", std::nullopt},
        {"not an address", "http://site.test/a", std::nullopt},
    };
    for (const auto& [source, request, expected] : cases)
        EXPECT_EQ(referrer_for(source, url(request)), expected) << source << " -> " << request;
}

TEST(DownloadHeaders, BuildsCookieUserAgentAndRefererInOrder) {
    const auto request = url("https://site.test/f.pdf");
    // Headers come out as Cookie, User-Agent, Referer, each only when present; a user agent with a
    // newline is dropped whole, while a tab and non-ASCII bytes are kept, and the Referer passes
    // through the referrer rule, losing its fragment.
    EXPECT_EQ(build_download_headers("a=1", "UA/1", "https://site.test/p#x", request),
              (HeaderList{{"Cookie", "a=1"}, {"User-Agent", "UA/1"}, {"Referer", "https://site.test/p"}}));
    EXPECT_EQ(build_download_headers(std::nullopt, "bad\nagent", "https://site.test/", request),
              (HeaderList{{"Referer", "https://site.test/"}}));
    EXPECT_EQ(build_download_headers(std::nullopt, "tab\tagent \xc3\xa9", std::nullopt, request),
              (HeaderList{{"User-Agent", "tab\tagent \xc3\xa9"}}));
    // With nothing given the list is empty rather than holding empty values.
    EXPECT_EQ(build_download_headers(std::nullopt, std::nullopt, std::nullopt, request), HeaderList{});
}

TEST(DownloadHeaders, OnlyAPageOfTheShownOriginIsTrusted) {
    const std::optional<RequestUrl> shown = url("https://site.test/app#top");
    // A claimed page is trusted only when a shown address exists, both are http or https and they
    // share an origin; the trusted value keeps its own path, query and fragment, not the shown
    // page's.
    const std::vector<std::tuple<std::optional<std::string>, std::optional<RequestUrl>, std::optional<std::string>>>
        cases = {
            {"https://site.test/other?q=1#f", shown, "https://site.test/other?q=1#f"},
            {"https://evil.test/", shown, std::nullopt},
            {"http://site.test/", shown, std::nullopt},
            {std::nullopt, shown, std::nullopt},
            {"https://site.test/", std::nullopt, std::nullopt},
            {"not an address", shown, std::nullopt},
            {"ftp://site.test/", url("ftp://site.test/"), std::nullopt},  // only http(s) pages
        };
    for (const auto& [claimed, current, expected] : cases) {
        auto trusted = trusted_page_url(claimed, current);
        EXPECT_EQ(trusted ? std::optional(trusted->text()) : std::nullopt, expected) << claimed.value_or("(none)");
    }
}

TEST(DownloadCookies, PathMatching) {
    // A cookie path matches an equal request path or a longer one continuing after a slash, so
    // "/app" does not match "/apple"; a missing path matches everything.
    const std::vector<std::tuple<std::optional<std::string>, std::string, bool>> cases = {
        {"/app", "/app", true},    {"/app", "/app/x", true}, {"/app", "/apple", false},
        {"/app/", "/app/x", true}, {"/app/", "/app", false}, {std::nullopt, "/anything", true},
        {"relative", "/x", true},  // a path that does not begin with "/" counts as "/"
        {"/", "/", true},
    };
    for (const auto& [cookie_path, request_path, matches] : cases)
        EXPECT_EQ(cookie_path_matches(cookie_path, request_path), matches)
            << cookie_path.value_or("(none)") << " vs " << request_path;
}

TEST(DownloadCookies, AddressHostsUseOnlyCookiesOfThatAddress) {
    // A fixed time in Unix seconds: a cookie whose expiry equals it counts as expired, one a
    // second later is still sent, and one expiring at 0 is gone.
    constexpr int64_t now = 1'700'000'000;
    FakeCookieSource store;
    store.all = std::vector<Cookie>{
        cookie("root", "1", "127.0.0.1"),
        cookie("app", "2", "127.0.0.1", "/app"),
        cookie("deep", "3", ".127.0.0.1", "/app/x"),
        cookie("other-ip", "4", "127.0.0.2"),
        cookie("name", "5", "localhost"),
        cookie("no-domain", "6", std::nullopt),
        cookie("secure", "7", "127.0.0.1", "/", true),
        cookie("expired", "8", "127.0.0.1", "/", false, now),
        cookie("epoch", "9", "127.0.0.1", "/", false, 0),
        cookie("fresh", "10", "127.0.0.1", "/", false, now + 1),
        cookie("apple", "11", "127.0.0.1", "/apple"),
        cookie("v6", "12", "::1"),
        cookie("same-len", "13", "127.0.0.1", "/ap"),
        cookie("bracketed", "14", "[127.0.0.1]"),
    };
    // For address hosts only the exact address counts, with a leading dot or brackets tolerated,
    // never another address or a host name; longer paths come first, then store order, the secure
    // cookie only over https, and no match gives no header.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://127.0.0.1/app/x/file", "deep=3; app=2; root=1; fresh=10; bracketed=14"},
        {"https://127.0.0.1/app", "app=2; root=1; secure=7; fresh=10; bracketed=14"},
        {"http://127.0.0.1/apple", "apple=11; root=1; fresh=10; bracketed=14"},
        {"http://[::1]:8080/x", "v6=12"},
        {"http://127.0.0.3/", std::nullopt},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(header_for(store, url(address), now), expected) << address;
    EXPECT_TRUE(store.asked().empty());  // the store's own matching is never asked for address hosts

    // With no usable time no header is made, even though the root cookie would otherwise match.
    EXPECT_EQ(header_for(store, url("http://127.0.0.1/"), std::optional<int64_t>()),
              std::nullopt);  // clock before the epoch
    store.all.reset();
    EXPECT_EQ(header_for(store, url("http://127.0.0.1/"), now), std::nullopt);  // the store failed
}

TEST(DownloadCookies, NamedHostsAskTheStore) {
    FakeCookieSource store;
    // For a named host the store's own matching decides, and the lookup passes it the full request
    // address once.
    store.for_url = std::vector<Cookie>{cookie("a", "1", "site.test"), cookie("b", "2", ".site.test")};
    EXPECT_EQ(header_for(store, url("https://site.test/f")), "a=1; b=2");
    EXPECT_EQ(store.asked(), std::vector<std::string>{"https://site.test/f"});

    // A value with a line break yields no header, and so do an empty list and a failed store.
    store.for_url = std::vector<Cookie>{cookie("a", "line\nbreak", "site.test")};
    EXPECT_EQ(header_for(store, url("https://site.test/f")), std::nullopt);
    store.for_url = std::vector<Cookie>{};
    EXPECT_EQ(header_for(store, url("https://site.test/f")), std::nullopt);
    store.for_url.reset();
    EXPECT_EQ(header_for(store, url("https://site.test/f")), std::nullopt);
}
