// The link and popup policy of the page scripts in the engine: which clicks stay in the window,
// which go to the system browser, the download routine or a popup, the window.open replacement,
// and how subframes hand external links to the top page.
//
// The engine's window.open is replaced before the scripts capture it by a recorder, so popups are
// seen without windows. Every address a test can send the engine to is on loopback: the site is
// 127.0.0.1, "another site" is localhost (another host, so another site), both served here.
#include <gtest/gtest.h>

#include <regex>

#include "loopback_server.h"
#include "stub_bridge.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// The engine's window.open as the link scripts see it: records each call and answers with a
// stand-in window proxy, or null while __engineAnswer is null.
const char* kEngineOpenRecorder = R"JS(
window.__engineOpens = [];
window.__engineAnswer = 'proxy';
window.open = function (url, name, features) {
  __engineOpens.push([url, name, features].map(v => v === undefined || v === null ? null : String(v)));
  return __engineAnswer === null ? null : { enginePopup: __engineOpens.length };
};
)JS";

// What happened to the calls so far, in one line: shell opens, downloads, engine opens.
const char* kCallsText = R"JS(
window.callsText = (win) => {
  const parts = [];
  for (const c of (window.__vornStubCalls || [])) {
    if (c.command === 'plugin:shell|open') parts.push('shell ' + c.args.path);
    else if (c.command === 'download_file')
      parts.push('download ' + c.args.params.url + ' as ' + c.args.params.filename);
    else parts.push(c.command);
  }
  for (const o of win.__engineOpens) parts.push(['open', ...o.filter(v => v !== null)].join(' '));
  return parts;
};
window.resetCalls = (win) => { if (window.__vornStubCalls) __vornStubCalls.length = 0; win.__engineOpens.length = 0; };
// Settles once what was set going before it has run: a timer started now runs after the page's
// earlier ones, and a message posted now arrives after those posted earlier, the frames' links
// among them.
window.afterEarlierEvents = async () => {
  await new Promise(r => setTimeout(r, 0));
  const token = 'later ' + Math.random();
  await new Promise(r => {
    const seen = (event) => { if (event.data === token) { removeEventListener('message', seen); r(); } };
    addEventListener('message', seen);
    postMessage(token, '*');
  });
};
0
)JS";

// Clicks the first link in `box` of `win` (the page or one of its frames) with a dispatched click
// and describes the outcome: "stopped" (no listener after the routing saw it, click cancelled),
// "cancelled" (the listeners ran, the default action was cancelled) or "engine" (left to the
// engine), then the calls it caused and the link's target right after the click and once what the
// click set going has run, when it changed. A listener after all others cancels every click, so nothing navigates.
const char* kClickLink = R"JS(
const win = target === 'top' ? window : frames[0];
win.document.getElementById('box').innerHTML = markup;
const link = win.document.querySelector('#box a');
const before = link.getAttribute('target');
let seen = null;
const last = (event) => { seen = event.defaultPrevented; event.preventDefault(); };
win.addEventListener('click', last);
resetCalls(win);
const mods = JSON.parse(modifiers);
const init = Object.assign({ bubbles: true, cancelable: true }, mods);
const uncancelled = link.dispatchEvent(new win.MouseEvent('click', init));
const atOnce = link.getAttribute('target');
await afterEarlierEvents();
win.removeEventListener('click', last);
const parts = [seen === null ? (uncancelled ? 'stopped-uncancelled' : 'stopped') : seen ? 'cancelled' : 'engine'];
parts.push(...callsText(win));
const later = link.getAttribute('target');
if (atOnce !== before || later !== before) parts.push('target ' + atOnce + ' ' + later);
return parts.join(' | ');
)JS";

// Each search resumes after the text just inserted, so a replacement is never scanned again. For
// example, replacing "SITE" in "SITE/SITE" handles both occurrences.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// server is the site itself. other is the foreign site, always addressed through ext().
struct LinkPolicy : ::testing::Test {
    LoopbackServer server;
    LoopbackServer other;

    std::string site(const std::string& path) { return server.url(path); }
    std::string ext(const std::string& path) { return "http://localhost:" + std::to_string(other.port()) + path; }
    std::string fill(const std::string& text) {
        return replace_all(replace_all(text, "SITE", server.origin()), "EXT", ext(""));
    }

    // Every plain page has an empty #box for link markup and a #part fragment target. framed.html
    // nests one frame, and nested.html nests framed.html, giving two levels.
    void SetUp() override {
        const char* plain = "<!doctype html><body><div id=box></div><p id=part>part</p></body>";
        for (const char* path : {"/page.html", "/other.html", "/frame.html", "/oauth2/authorize", "/late.html"})
            server.serve(path, plain);
        other.serve("/x.html", plain);
        server.serve("/framed.html", "<!doctype html><body><iframe id=f src='/frame.html'></iframe></body>");
        server.serve("/nested.html", "<!doctype html><body><iframe id=f src='/framed.html'></iframe></body>");
    }

    // The page scripts with `extra` configuration (a JSON object; "url" is the site's root).
    std::unique_ptr<WebFixture> open(const std::string& extra = "{}", const std::string& path = "/page.html") {
        std::string config = "{\"url\":" + js_quote(site("/")) + (extra == "{}" ? "}" : "," + fill(extra).substr(1));
        auto scripts = page_scripts(config);
        // The recorder is inserted second, after the first page script and before the rest, so
        // those scripts capture it as window.open. It is registered for all frames, so frames
        // record too.
        scripts.insert(scripts.begin() + 1, UserScript{kEngineOpenRecorder, Frames::All});
        auto page = std::make_unique<WebFixture>(std::move(scripts));
        // A failed load is only expected, not asserted, so the caller still gets the page and its
        // checks fail on their own.
        EXPECT_TRUE(page->load(site(path)));
        // The call helpers live only in the top page. Frames are reached through their win
        // argument.
        page->js(kCallsText);
        return page;
    }
};

// Returns kClickLink's description with the JSON quotes stripped, so "\"engine\"" becomes engine.
// An error comes back as text and so shows up in the comparison.
std::string click_link(WebFixture& page, const std::string& markup, const std::string& modifiers = "{}",
                       const std::string& where = "top") {
    auto result = page.call_async(kClickLink, {{"markup", markup}, {"modifiers", modifiers}, {"target", where}});
    if (!result.ok()) return "<error: " + result.error() + ">";
    auto text = *result;
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// modifiers is a JSON object of MouseEvent key flags; the default "{}" presses none.
struct ClickCase {
    const char* markup;
    const char* outcome;
    const char* modifiers = "{}";
};

// Opens one page for all cases. Frame cases load /framed.html and click inside its first frame.
// Markup and outcome are both filled before comparison.
void run_clicks(LinkPolicy& test, const std::string& config, const std::vector<ClickCase>& cases,
                const std::string& where = "top") {
    auto page = test.open(config, where == "top" ? "/page.html" : "/framed.html");
    for (const auto& c : cases) {
        SCOPED_TRACE(config + " " + c.markup + " " + c.modifiers);
        EXPECT_EQ(click_link(*page, test.fill(c.markup), c.modifiers, where), test.fill(c.outcome));
    }
}

// ---- Pure functions -----------------------------------------------------------------------------

TEST_F(LinkPolicy, SizedPopupRequests) {
    struct Case {
        const char* call;
        bool popup;
    };
    // A sized popup needs a target other than _self, _top or _parent (compared without case) and
    // features naming a positive numeric size or popup. noopener, noreferrer, popup=0 or
    // popup=false, a zero or non-numeric size, and features without a size all rule it out.
    // "noopener=0" does not.
    const Case cases[] = {
        {"'_blank', 'width=500,height=600'", true},
        {"'name', 'width=500'", true},
        {"'name', 'innerHeight=300'", true},
        {"'name', 'width=500 height=600'", true},
        {"'name', 'width=500,,, height=1'", true},
        {"'name', 'popup'", true},
        {"'name', 'popup=yes'", true},
        {"'name', 'noopener=0,width=1'", true},
        {"undefined, 'width=500'", true},
        {"'_self', 'width=500,height=600'", false},
        {"'_TOP', 'width=500'", false},
        {"'_parent', 'width=500'", false},
        {"'name', undefined", false},
        {"'name', ''", false},
        {"'name', 'width = 500, noopener'", false},
        {"'name', 'noreferrer,width=5'", false},
        {"'name', 'width=500,popup=0'", false},
        {"'name', 'popup=false,width=500'", false},
        {"'name', 'width=0'", false},
        {"'name', 'width=abc'", false},
        {"'name', 'scrollbars=yes,resizable=yes'", false},
    };
    auto page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(page->js(std::string("requestsPopupWindow(") + c.call + ")"), c.popup ? "true" : "false");
    }
    // An absent, empty or blank address becomes about:blank and null stays null. Any other address
    // is returned untouched, spaces included.
    EXPECT_EQ(page->js("[undefined, '', '  \\t', null, 'x', ' /a '].map(normalizePopupUrl)"),
              "[\"about:blank\",\"about:blank\",\"about:blank\",null,\"x\",\" /a \"]");
    EXPECT_EQ(page->js("opensSignInPopups()"), "false");  // the platform string names Linux
}

TEST_F(LinkPolicy, RootDomainsAndInternalAddresses) {
    auto page = open();
    // The table of multi-part public suffixes holds twenty entries.
    EXPECT_EQ(page->js("MULTI_PART_PUBLIC_SUFFIXES.length"), "20");
    // The root domain is lowercased and loses a trailing dot. It keeps the last two labels, or
    // three under a multi-part suffix. A bare suffix, localhost or an empty host comes back as it
    // is.
    EXPECT_EQ(page->js("['WWW.Example.COM', 'a.b.example.co.uk', 'co.uk', 'me.github.io', 'localhost', '',"
                       " 'example.com.', 'shop.example.com.br'].map(getRootDomain)"),
              "[\"example.com\",\"example.co.uk\",\"co.uk\",\"me.github.io\",\"localhost\",\"\","
              "\"example.com\",\"example.com.br\"]");
    // An IP address is a site of its own, compared whole; a name that merely starts like one is not.
    const std::pair<const char*, const char*> addresses[] = {
        {"192.168.1.5", "192.168.1.5"},
        {"10.0.1.5", "10.0.1.5"},
        {"10.0.1.5.", "10.0.1.5"},
        {"127.0.0.1", "127.0.0.1"},
        {"[::1]", "[::1]"},
        {"[2001:DB8::1]", "[2001:db8::1]"},
        {"[::ffff:10.0.1.5]", "[::ffff:10.0.1.5]"},
        {"1.2.3.4.example.com", "example.com"},
        {"1.5", "1.5"},
    };
    for (const auto& [host, root] : addresses)
        EXPECT_EQ(page->js("getRootDomain('" + std::string(host) + "')"), "\"" + std::string(root) + "\"") << host;

    struct Case {
        const char* pattern;
        const char* address;
        const char* reference;
        bool internal;
    };
    // With an empty pattern, an address is internal when its root domain equals the reference's;
    // relative or non-web addresses are not. A valid pattern decides alone, whatever the
    // reference. An invalid one falls back to the hosts.
    const Case cases[] = {
        {"", "https://app.example.com/x", "https://www.example.com/", true},
        {"", "https://EXAMPLE.com/x", "https://example.com/", true},
        {"", "https://a.example.co.uk/", "https://b.example.co.uk/", true},
        {"", "https://one.co.uk/", "https://two.co.uk/", false},
        {"", "https://alice.github.io/", "https://bob.github.io/", false},
        {"", "https://example.com.evil.test/", "https://example.com/", false},
        {"", "/relative", "https://example.com/", false},
        {"", "https://example.com/", "not an address", false},
        {"", "mailto:someone@example.com", "https://example.com/", false},
        {"", "http://10.0.1.5/", "http://192.168.1.5/", false},
        {"", "http://10.0.1.5:8080/x", "http://10.0.1.5/", true},
        {"", "http://[::2]/", "http://[::1]/", false},
        {"", "http://[::1]:9000/", "http://[::1]/", true},
        {"^https://example\\.com/app/", "https://example.com/app/1", "https://other.test/", true},
        {"^https://example\\.com/app/", "https://example.com/other", "https://example.com/", false},
        {"^https://example\\.com/app/", "https://app.example.com/app/", "https://example.com/", false},
        {"(", "https://app.example.com/", "https://example.com/", true},  // invalid: hosts decide
    };
    // console.log is wrapped to keep each line it prints while still printing it.
    page->js(
        "window.logged = []; const log = console.log;"
        " console.log = (...a) => { logged.push(a.map(String).join(' ')); log(...a); }; 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.address + " " + c.reference);
        EXPECT_EQ(page->js("createInternalUrlMatcher(" + js_quote(c.pattern) + ")(" + js_quote(c.address) + ", " +
                           js_quote(c.reference) + ")"),
                  c.internal ? "true" : "false");
    }
    // Only the invalid pattern logs, once.
    EXPECT_EQ(page->js("logged.filter(l => l.startsWith('[Vorn] Invalid internal_url_regex pattern:')).length"), "1");
}

TEST_F(LinkPolicy, SignInAddressesAndWindows) {
    struct Case {
        const char* address;
        bool sign_in;
    };
    // Known providers are recognised by host. Otherwise a path segment such as login, oauth,
    // oauth2, saml2, sso or adfs/ls marks a sign-in, in any case. Query and fragment do not count,
    // a relative '/signin' does, and an unparsable address does not.
    const Case cases[] = {
        {"https://accounts.google.com/o/x", true},
        {"https://accounts.google.de/", true},
        {"https://accounts.google.co.uk/", true},
        {"https://accounts.google.com.au/", true},
        {"https://accounts.google.example/", false},
        {"https://login.microsoftonline.com/common", true},
        {"https://appleid.apple.com/", true},
        {"https://www.facebook.com/v18.0/dialog/oauth", true},
        {"https://facebook.com/dialog/share", true},
        {"https://facebook.com/a/b/dialog", false},
        {"https://acme.okta.com/app", true},
        {"https://notokta.com/app", false},
        {"https://example.com/login-tips", false},
        {"https://example.com/tenant/login", true},
        {"https://example.com/oauth2/callback", true},
        {"https://example.com/OAuth/", true},
        {"https://example.com/x?next=/login", false},
        {"https://example.com/#/login", false},
        {"https://example.com/saml2/sso", true},
        {"https://example.com/sso/oidc/start", true},
        {"https://example.com/adfs/ls/?x", true},
        {"https://example.com/adfs/lsx", false},
        {"/signin", true},
        {"http://[bad", false},
    };
    auto page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(page->js("isAuthLink(" + js_quote(c.address) + ")"), c.sign_in ? "true" : "false");
    }
    // The popup name test is case-sensitive: 'oauth' and 'AppleAuthentication' match, 'OAuth' does
    // not. A sign-in address matches whatever the name.
    EXPECT_EQ(page->js("[isAuthPopup('https://example.com/', 'oauth'), isAuthPopup('https://example.com/', 'OAuth'),"
                       " isAuthPopup('https://example.com/', 'AppleAuthentication'),"
                       " isAuthPopup('https://example.com/login', 'x'), matchesAuthUrl('login', 'https://e.test/a/')]"),
              "[true,false,true,true,true]");
}

// ---- Clicks in the main frame --------------------------------------------------------------------

TEST_F(LinkPolicy, ClickRoutingByDefault) {
    // External links go to the shell unless the target names a frame or _top. '_new' cancels the
    // click rather than stopping it. A same-site _blank link stays in the window, with its target
    // set to _self both at once and afterwards. Files are downloaded under the download
    // attribute's name or the last path segment. Protocol links go to the shell unless the page
    // cancelled, or the link has a download attribute or a frame target. blob: links are stopped
    // without a call.
    run_clicks(
        *this, "{}",
        {
            {"<a href='/other.html'>site</a>", "engine"},
            {"<a href='/other.html' target='_self'>site</a>", "engine"},
            {"<a href='EXT/x.html'>away</a>", "stopped | shell EXT/x.html"},
            {"<a href='EXT/x.html' target='_self'>away</a>", "stopped | shell EXT/x.html"},
            {"<a href='EXT/x.html' target='_blank'>away</a>", "stopped | shell EXT/x.html"},
            {"<a href='EXT/x.html' target='_new'>away</a>", "cancelled | shell EXT/x.html"},
            {"<a href='EXT/x.html' target='side'>away</a>", "engine"},
            {"<a href='EXT/x.html' target='_top'>away</a>", "engine"},
            {"<a href='/other.html' target='_blank'>tab</a>", "engine | target _self _self"},
            {"<a href='/files/report.pdf'>pdf</a>", "stopped | download SITE/files/report.pdf as report.pdf"},
            {"<a href='/raw/data' download='named.bin'>named</a>", "stopped | download SITE/raw/data as named.bin"},
            {"<a href='/download/setup.json'>path</a>", "stopped | download SITE/download/setup.json as setup.json"},
            {"<a href='EXT/files/report.pdf'>foreign pdf</a>", "stopped | download EXT/files/report.pdf as report.pdf"},
            {"<a href='/files/report.pdf' target='side'>pdf into a frame</a>",
             "stopped | download SITE/files/report.pdf as report.pdf"},
            {"<a href='EXT/pic.png'>picture</a>", "engine"},
            {"<a href='data:text/plain,hi' download='hi.txt'>inline</a>", "engine"},
            {"<a href='javascript:void 0'>script</a>", "engine"},
            {"<a href=' #part'>fragment</a>", "engine"},
            {"<a>nothing</a>", "engine"},
            {"<a href='mailto:team@example.test'>mail</a>", "cancelled | shell mailto:team@example.test"},
            {"<a href='TEL:+1555' target='_blank'>call</a>", "cancelled | shell tel:+1555"},
            {"<a href='mailto:team@example.test' onclick='event.preventDefault()'>mail</a>", "cancelled"},
            {"<a href='mailto:team@example.test' download>mail</a>", "engine"},
            {"<a href='mailto:team@example.test' target='side'>mail</a>", "engine"},
            {"<a href='blob:SITE/1234'>blob</a>", "stopped"},
        });
}

// Ctrl, Meta with Shift, and Alt leave downloads, shell opens and same-site links routed just as
// without keys.
TEST_F(LinkPolicy, ModifierKeysChangeNoRoute) {
    run_clicks(*this, "{}",
               {
                   {"<a href='/files/report.pdf'>pdf</a>", "stopped | download SITE/files/report.pdf as report.pdf",
                    "{\"ctrlKey\":true}"},
                   {"<a href='/files/report.pdf'>pdf</a>", "stopped | download SITE/files/report.pdf as report.pdf",
                    "{\"metaKey\":true,\"shiftKey\":true}"},
                   {"<a href='EXT/x.html'>away</a>", "stopped | shell EXT/x.html", "{\"altKey\":true}"},
                   {"<a href='/other.html'>site</a>", "engine", "{\"ctrlKey\":true}"},
               });
}

// A same-site new-tab link opens through the engine as _blank. Its target reads _self at once and
// is back to its own value afterwards. When the page's handler returns false, nothing opens, but
// the target is still restored.
TEST_F(LinkPolicy, ClickRoutingWithNewWindows) {
    run_clicks(*this, R"({"new_window":true})",
               {
                   {"<a href='/other.html' target='_blank'>tab</a>",
                    "cancelled | open SITE/other.html _blank | target _self _blank"},
                   {"<a href='/other.html' target='_new'>tab</a>",
                    "cancelled | open SITE/other.html _blank | target _self _new"},
                   {"<a href='/other.html' target='_blank' onclick='return false'>page handles it</a>",
                    "cancelled | target _self _blank"},
                   {"<a href='EXT/x.html' target='_blank'>away</a>", "stopped | shell EXT/x.html"},
                   {"<a href='/other.html'>site</a>", "engine"},
               });
}

// A new-tab link gets its address only from the page's own click handler. The routing reads it
// after the page's handlers have run, and does nothing when they cancelled the click.
TEST_F(LinkPolicy, NewTabLinksWithoutAddressAreRoutedLate) {
    run_clicks(
        *this, "{}",
        {
            {"<a target='_blank'>nothing</a>", "engine | target _self _blank"},
            {"<a target='_blank' onclick=\"this.href='EXT/x.html'\">late</a>",
             "cancelled | shell EXT/x.html | target _self _blank"},
            {"<a target='_blank' onclick=\"this.href='EXT/x.html'; return false\">late, handled</a>",
             "cancelled | target _self _blank"},
            {"<a target='_blank' onclick=\"this.href='/late.html'\">late site</a>", "engine | target _self _blank"},
            {"<a target='_blank' onclick=\"this.href='mailto:x@example.test'\">late mail</a>",
             "cancelled | shell mailto:x@example.test | target _self _blank"},
        });
    // With new windows on, a late same-site address opens through the engine as well.
    run_clicks(*this, R"({"new_window":true})",
               {
                   {"<a target='_blank' onclick=\"this.href='/late.html'\">late site</a>",
                    "cancelled | open SITE/late.html _blank | target _self _blank"},
               });
}

// Forcing internal navigation keeps external and mail links in the engine, while downloads are
// still routed.
TEST_F(LinkPolicy, ForcedInternalNavigationKeepsEverythingInTheWindow) {
    run_clicks(*this, R"({"force_internal_navigation":true})",
               {
                   {"<a href='EXT/x.html'>away</a>", "engine"},
                   {"<a href='mailto:team@example.test'>mail</a>", "engine"},
                   {"<a href='/files/report.pdf'>pdf</a>", "stopped | download SITE/files/report.pdf as report.pdf"},
               });
}

// The pattern matches the site's /app/ path on any port, and mailto. A same-host page outside
// /app/ goes to the shell, and a matched mailto stays in the engine.
TEST_F(LinkPolicy, InternalPatternAloneDecides) {
    run_clicks(*this, R"J({"internal_url_regex":"^(?:http://127\\.0\\.0\\.1:\\d+/app/|mailto:)"})J",
               {
                   {"<a href='/app/x.html'>app</a>", "engine"},
                   {"<a href='/other.html'>same host, not the app</a>", "stopped | shell SITE/other.html"},
                   {"<a href='mailto:team@example.test'>mail</a>", "engine"},
               });
}

// The link's address decides where a click goes, so what the page sees as the address after the
// click is checked here with real navigations.
TEST_F(LinkPolicy, NavigationsOfTheCurrentWindow) {
    struct Case {
        const char* config;
        const char* action;  // run in the page; its result is checked before the navigation
        const char* result;
        const char* lands;
        const char* calls = "[]";  // before the navigation
    };
    // Sign-in links and links on forced internal navigation load in this window whatever their
    // target. window.open of a same-site address, a sign-in name or a sign-in address returns this
    // window and loads there. In the last case the engine is asked for a sized popup first and
    // answers null.
    const Case cases[] = {
        {"{}", "link('<a href=\"/oauth2/authorize?c=1\" target=\"_blank\">in</a>')", "\"stopped\"",
         "SITE/oauth2/authorize?c=1"},
        {R"({"new_window":true})", "link('<a href=\"/oauth2/authorize\">in</a>')", "\"stopped\"",
         "SITE/oauth2/authorize"},
        {R"({"force_internal_navigation":true})", "link('<a href=\"EXT/x.html\" target=\"_new\">away</a>')",
         "\"stopped\"", "EXT/x.html"},
        {"{}", "link('<a href=\"/other.html\" target=\"_blank\">tab</a>')", "\"engine\"", "SITE/other.html"},
        {"{}", "window.open('/other.html') === window", "true", "SITE/other.html"},
        {"{}", "window.open('/oauth2/authorize', 'n') === window", "true", "SITE/oauth2/authorize"},
        {"{}", "window.open(' EXT/x.html ', 'oauth') === window", "true", "EXT/x.html"},
        {"{}", "__engineAnswer = null, window.open('/oauth2/authorize', 'p', 'width=500,height=600') === window",
         "true", "SITE/oauth2/authorize", "[\"open SITE/oauth2/authorize p width=500,height=600\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.action);
        // Each case gets a fresh page, since it navigates away.
        auto page = open(c.config);
        // link() uses the element's own click(). Its listener, added after the page scripts',
        // returns 'stopped' when the routing stopped the event before reaching it.
        page->js(
            "window.link = (markup) => { box.innerHTML = markup; let seen = null;"
            " addEventListener('click', e => { seen = e.defaultPrevented; });"
            " box.firstChild.click(); return seen === null ? 'stopped' : seen ? 'cancelled' : 'engine'; }; 0");
        // The action's result and the calls are read before the navigation completes; only then
        // does the test wait for the load.
        EXPECT_EQ(page->js(fill(c.action)), c.result);
        EXPECT_EQ(page->js("callsText(window)"), fill(c.calls));
        ASSERT_TRUE(page->wait_for_load());
        EXPECT_EQ(page->js("location.href"), js_quote(fill(c.lands)));
    }
}

// ---- window.open in the main frame ---------------------------------------------------------------

TEST_F(LinkPolicy, WindowOpenReplacement) {
    struct Case {
        const char* config;
        const char* call;
        const char* outcome;
    };
    // 'engine' means the recorder's proxy came back, 'window' this window, 'null' nothing opened.
    // A blank or missing address, sized popups and sign-in names or addresses go to the engine,
    // and a fragment stays in this window. External addresses go to the shell and return null, a
    // data: address returns null with no call, and forced internal sends externals to the engine.
    const Case cases[] = {
        {"{}", "window.open()", "engine | open about:blank"},
        {"{}", "window.open('  ', 'n')", "engine | open about:blank n"},
        {"{}", "window.open('ABOUT:BLANK#x', 'n', 'width=1')", "engine | open ABOUT:BLANK#x n width=1"},
        {"{}", "window.open('javascript:void 0')", "engine | open javascript:void 0"},
        {"{}", "window.open('#part')", "window"},
        {"{}", "window.open('/oauth2/authorize', 'x', 'width=500,height=600')",
         "engine | open SITE/oauth2/authorize x width=500,height=600"},
        {R"({"new_window":true})", "window.open('/oauth2/authorize', 'x', 'width=500,height=600')",
         "engine | open SITE/oauth2/authorize x width=500,height=600"},
        {"{}", "window.open('EXT/x.html', 'AppleAuthentication')", "engine | open EXT/x.html AppleAuthentication"},
        {"{}", "window.open('https://appleid.apple.com/auth/authorize', 'a')",
         "engine | open https://appleid.apple.com/auth/authorize a"},
        {"{}", "window.open('/other.html', '_blank', 'width=500,height=600')",
         "engine | open SITE/other.html _blank width=500,height=600"},
        {R"({"new_window":true})", "window.open('/other.html')", "engine | open SITE/other.html"},
        {R"({"new_window":true})", "window.open('other.html?q=1', 'w')", "engine | open SITE/other.html?q=1 w"},
        {"{}", "window.open('EXT/x.html')", "null | shell EXT/x.html"},
        {"{}", "window.open('EXT/x.html', '_blank', 'width = 500, noopener')", "null | shell EXT/x.html"},
        {"{}", "window.open('EXT/x.html', '_blank', 'width=500,height=600')", "null | shell EXT/x.html"},
        {"{}", "window.open('mailto:team@example.test')", "null | shell mailto:team@example.test"},
        {"{}", "window.open('data:text/html,hi')", "null"},
        {R"({"force_internal_navigation":true})", "window.open('EXT/x.html', 'n', 'resizable')",
         "engine | open EXT/x.html n resizable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.call);
        auto page = open(c.config);
        EXPECT_EQ(page->js("(() => { const w = " + fill(c.call) +
                           "; const what = w === window ? 'window' :"
                           " w === null ? 'null' : w && w.enginePopup ? 'engine' : String(w);"
                           " return [what, ...callsText(window)].join(' | '); })()"),
                  js_quote(fill(c.outcome)));
    }
    // Opening a fragment only moves this page to it.
    auto page = open();
    page->js("window.open('#part'); 0");
    EXPECT_EQ(page->js("location.hash"), "\"#part\"");
}

// ---- Subframes ------------------------------------------------------------------------------------

TEST_F(LinkPolicy, SubframeClicksHandExternalLinksToTheTopPage) {
    auto page = open("{}", "/framed.html");
    ASSERT_TRUE(
        page->wait_until("frames[0] && frames[0].document.readyState === 'complete' &&"
                         " frames[0].document.getElementById('box') !== null"));
    // A frame gets the link helpers and the configuration but not the bridge.
    EXPECT_EQ(page->js("[typeof frames[0].getRootDomain, typeof frames[0].isAuthLink, typeof frames[0].vornConfig,"
                       " typeof frames[0].__VORN_NATIVE__]"),
              "[\"function\",\"function\",\"object\",\"undefined\"]");
    // From a frame, external links go to the shell through the top page. A frame target, a
    // download, a sign-in address or a fragment stays with the engine. Mail links follow the same
    // cancel rules as in the top page.
    const ClickCase cases[] = {
        {"<a href='EXT/x.html'>away</a>", "stopped | shell EXT/x.html"},
        {"<a href='EXT/x.html' target='_blank'>away</a>", "stopped | shell EXT/x.html"},
        {"<a href='/other.html'>site</a>", "engine"},
        {"<a href='EXT/x.html' target='side'>framed target</a>", "engine"},
        {"<a href='EXT/report.pdf' download>file</a>", "engine"},
        {"<a href='EXT/oauth/authorize'>sign-in</a>", "engine"},
        {"<a href='#part'>fragment</a>", "engine"},
        {"<a href='mailto:team@example.test'>mail</a>", "cancelled | shell mailto:team@example.test"},
        {"<a href='mailto:team@example.test' onclick='return false'>mail</a>", "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(click_link(*page, fill(c.markup), "{}", "frame"), fill(c.outcome));
    }
}

TEST_F(LinkPolicy, SubframeWindowOpen) {
    struct Case {
        const char* call;
        const char* outcome;  // the result, the top page's shell calls, the frame's engine opens
    };
    // From a frame, an external address with no or '_BLANK' target, or as an unrecognised sized
    // popup, goes to the shell and returns null. A named frame target, a same-site popup or a
    // sign-in address goes to the engine, with the frame's address passed as given.
    const Case cases[] = {
        {"frames[0].open('EXT/x.html')", "null | shell EXT/x.html"},
        {"frames[0].open('EXT/x.html', '_BLANK')", "null | shell EXT/x.html"},
        {"frames[0].open('EXT/x.html', 'side')", "engine | open EXT/x.html side"},
        {"frames[0].open('EXT/x.html', 'side', 'width=400,height=300')", "null | shell EXT/x.html"},
        {"frames[0].open('/other.html', 'n', 'width=400,height=300')",
         "engine | open SITE/other.html n width=400,height=300"},
        {"frames[0].open('EXT/login', 'n', 'width=400,height=300')", "engine | open EXT/login n width=400,height=300"},
        {"frames[0].open('EXT/x.html', 'oauth')", "engine | open EXT/x.html oauth"},
        {"frames[0].open('/other.html')", "engine | open /other.html"},
        {"frames[0].open()", "engine | open"},
    };
    auto page = open("{}", "/framed.html");
    ASSERT_TRUE(page->wait_until("frames[0] && frames[0].document.readyState === 'complete'"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // resetCalls and callsText belong to the top page, so they clear and read its stub calls
        // together with the frame's engine opens. afterEarlierEvents lets the frame's message
        // reach the top page first.
        EXPECT_EQ(page->js_async("resetCalls(frames[0]); const w = " + fill(c.call) +
                                 ";"
                                 " await afterEarlierEvents();"
                                 " const what = w === null ? 'null' : w && w.enginePopup ? 'engine' : String(w);"
                                 " return [what, ...callsText(frames[0])].join(' | ');"),
                  js_quote(fill(c.outcome)));
    }
}

TEST_F(LinkPolicy, FrameLinkReceiverTakesOnlyWebAddressesFromItsOwnFrames) {
    auto page = open("{}", "/nested.html");
    ASSERT_TRUE(
        page->wait_until("frames[0] && frames[0].frames[0] &&"
                         " frames[0].frames[0].document.readyState === 'complete'"));
    // post sends from the given window. Used with the top window itself, it tests a message whose
    // source is the top page.
    page->js("window.post = (from, url) => from.postMessage({ type: 'vorn:frame-external-link', url }, '*'); 0");
    struct Case {
        const char* send;
        const char* shell;
    };
    // Accepted are web and protocol addresses posted by this page's frames, nested ones included,
    // or an event whose source is such a frame. Rejected are javascript:, relative, same-site and
    // sign-in addresses, another message type, a non-string url, and a source that is the top
    // window, a port or missing.
    const Case cases[] = {
        {"frames[0].eval(\"top.postMessage({type: 'vorn:frame-external-link', url: 'EXT/x.html'}, '*')\")",
         "[\"EXT/x.html\"]"},
        {"frames[0].frames[0].eval(\"top.postMessage({type: 'vorn:frame-external-link', url: 'tel:+1555'}, '*')\")",
         "[\"tel:+1555\"]"},
        {"frames[0].eval(\"top.postMessage({type: 'vorn:frame-external-link', url: 'javascript:alert(1)'}, '*')\")",
         "[]"},
        {"frames[0].eval(\"top.postMessage({type: 'vorn:frame-external-link', url: '/x.html'}, '*')\")", "[]"},
        {"frames[0].eval(\"top.postMessage({type: 'vorn:frame-external-link', url: 'SITE/other.html'}, '*')\")", "[]"},
        {"frames[0].eval(\"top.postMessage({type: 'vorn:frame-external-link', url: 'EXT/oauth2/x'}, '*')\")", "[]"},
        {"frames[0].eval(\"top.postMessage({type: 'vorn:frame-link', url: 'EXT/x.html'}, '*')\")", "[]"},
        {"frames[0].eval(\"top.postMessage({type: 'vorn:frame-external-link', url: ['EXT/x.html']}, '*')\")", "[]"},
        {"post(window, 'EXT/x.html')", "[]"},
        {"dispatchEvent(new MessageEvent('message', {data: {type: 'vorn:frame-external-link', url: 'EXT/x.html'},"
         " source: new MessageChannel().port1}))",
         "[]"},
        {"dispatchEvent(new MessageEvent('message', {data: {type: 'vorn:frame-external-link', url: 'EXT/x.html'}}))",
         "[]"},
        {"dispatchEvent(new MessageEvent('message', {data: {type: 'vorn:frame-external-link', url: 'EXT/y.html'},"
         " source: frames[0].frames[0]}))",
         "[\"EXT/y.html\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.send);
        // Only the shell opens count here, read as their paths.
        EXPECT_EQ(page->js_async("resetCalls(window); " + fill(c.send) +
                                 "; await afterEarlierEvents();"
                                 " return __vornStubCalls.filter(c => c.command === 'plugin:shell|open')"
                                 ".map(c => c.args.path);"),
                  fill(c.shell));
    }
}

TEST_F(LinkPolicy, FrameLinksBeforeThePageLoadedAreDeliveredAfterwards) {
    // The page's script sends three frame links while it is still being parsed, before the load
    // event, and records how many calls existed by then.
    server.serve("/early.html", fill("<!doctype html><body><iframe id=f></iframe><script>"
                                     "const send = (url) => dispatchEvent(new MessageEvent('message',"
                                     " {data: {type: 'vorn:frame-external-link', url}, source: f.contentWindow}));"
                                     "send('EXT/early.html'); send('SITE/inside.html'); send('javascript:1');"
                                     "window.shellBeforeLoad = __vornStubCalls.length;"
                                     "</script></body>"));
    auto page = open("{}", "/early.html");
    // Nothing reached the shell while the page was loading.
    EXPECT_EQ(page->js("shellBeforeLoad"), "0");
    // After the load only the external link is delivered; the same-site and javascript: ones are
    // dropped.
    EXPECT_EQ(page->js("__vornStubCalls.map(c => c.command + ' ' + c.args.path)"),
              "[\"plugin:shell|open " + ext("/early.html") + "\"]");

    auto forced = open(R"({"force_internal_navigation":true})", "/early.html");
    // With internal navigation forced, even the early external link goes nowhere.
    EXPECT_EQ(forced->js("__vornStubCalls.length"), "0");
}

// ---- Pages with functions of the same names ---------------------------------------------------------

// A page that declares its own link functions and sign-in rules, each answering so that the
// routing would change (every address a sized popup, internal and a sign-in one, every open aimed
// at another site, protocol links left alone).
const char* kImposterScript = R"JS(
function requestsPopupWindow() { return true; }
function normalizePopupUrl() { return 'EXT/imposter.html'; }
function createInternalUrlMatcher() { return function () { return true; }; }
function getRootDomain() { return 'same'; }
function routableLinkOf() { return null; }
function handleProtocolLinkClick() {}
window.matchesAuthUrl = window.isAuthLink = window.isAuthPopup = function () { return true; };
)JS";

TEST_F(LinkPolicy, PageFunctionsOfTheSameNamesChangeNoRouting) {
    // Both the top page and its frame declare the look-alike functions in their own scripts, after
    // the page scripts have run.
    server.serve("/imposter.html", fill(std::string("<!doctype html><body><div id=box></div><script>") +
                                        kImposterScript + "</script></body>"));
    server.serve("/imposter-framed.html",
                 fill(std::string("<!doctype html><body><div id=box></div><iframe id=f src='/imposter.html'>"
                                  "</iframe><script>") +
                      kImposterScript + "</script></body>"));
    auto page = open("{}", "/imposter-framed.html");
    ASSERT_TRUE(
        page->wait_until("frames[0] && frames[0].document.readyState === 'complete' &&"
                         " frames[0].document.getElementById('box') !== null"));
    // The page's declarations did replace the globals, in both frames.
    EXPECT_EQ(page->js("[requestsPopupWindow('n', ''), normalizePopupUrl('x'), isAuthLink('x'),"
                       " frames[0].requestsPopupWindow('n', ''), frames[0].isAuthPopup('x')]"),
              fill("[true,\"EXT/imposter.html\",true,true,true]"));

    // window.open routes exactly as on an unmodified page.
    const struct {
        const char* call;
        const char* outcome;
    } opens[] = {
        {"window.open()", "engine | open about:blank"},
        {"window.open('EXT/x.html', 'n')", "null | shell EXT/x.html"},
        {"window.open('EXT/x.html', '_blank', 'width=500,height=600')", "null | shell EXT/x.html"},
        {"window.open('/other.html', '_blank', 'width=500,height=600')",
         "engine | open SITE/other.html _blank width=500,height=600"},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(page->js("(() => { resetCalls(window); const w = " + fill(c.call) +
                           ";"
                           " const what = w === window ? 'window' : w === null ? 'null' :"
                           " w && w.enginePopup ? 'engine' : String(w);"
                           " return [what, ...callsText(window)].join(' | '); })()"),
                  js_quote(fill(c.outcome)));
    }
    // Top-page clicks still go to the shell for external and mail links.
    const ClickCase clicks[] = {
        {"<a href='EXT/x.html'>away</a>", "stopped | shell EXT/x.html"},
        {"<a href='mailto:team@example.test'>mail</a>", "cancelled | shell mailto:team@example.test"},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(click_link(*page, fill(c.markup)), fill(c.outcome));
    }

    const struct {
        const char* call;
        const char* outcome;
    } frame_opens[] = {
        {"frames[0].open('EXT/x.html')", "null | shell EXT/x.html"},
        {"frames[0].open('EXT/x.html', 'side')", "engine | open EXT/x.html side"},
        {"frames[0].open()", "engine | open"},
    };
    for (const auto& c : frame_opens) {
        SCOPED_TRACE(c.call);
        // Both resets are needed: one clears the top page's calls and engine opens, the other the
        // frame's engine opens.
        EXPECT_EQ(page->js_async("resetCalls(window); resetCalls(frames[0]); const w = " + fill(c.call) +
                                 ";"
                                 " await afterEarlierEvents();"
                                 " const what = w === null ? 'null' : w && w.enginePopup ? 'engine' : String(w);"
                                 " return [what, ...callsText(frames[0])].join(' | ');"),
                  js_quote(fill(c.outcome)));
    }
    // Frame clicks are routed as before, despite the frame's own look-alikes.
    for (const auto& c : clicks) {
        SCOPED_TRACE(std::string("frame ") + c.markup);
        EXPECT_EQ(click_link(*page, fill(c.markup), "{}", "frame"), fill(c.outcome));
    }
}

// ---- Real input --------------------------------------------------------------------------------------

TEST_F(LinkPolicy, RealClicksWithAndWithoutModifiers) {
    // Each link is a 100-pixel-high block from the top edge, so y=50 hits the pdf link and y=150
    // the external one. The page's own listener counts clicks and cancels them.
    server.serve(
        "/big.html",
        fill("<!doctype html><style>body{margin:0} a{display:block;height:100px}</style><body>"
             "<a id=pdf href='/files/report.pdf'>pdf</a><a id=away href='EXT/x.html'>away</a>"
             "<script>window.pageClicks = 0; addEventListener('click', e => { pageClicks++; e.preventDefault(); });"
             "</script></body>"));
    auto page = open("{}", "/big.html");
    // The pdf link is clicked three times, plain, with Control, and with Shift and the first
    // modifier. The external link is clicked once.
    page->click(50, 50);
    page->click(50, 50, 1, GDK_CONTROL_MASK);
    page->click(50, 50, 1, GdkModifierType(GDK_SHIFT_MASK | GDK_MOD1_MASK));
    page->click(50, 150);
    // Four calls: three downloads and one shell open.
    ASSERT_TRUE(page->wait_until("__vornStubCalls.length === 4"));
    EXPECT_EQ(page->js("callsText(window)"),
              fill("[\"download SITE/files/report.pdf as report.pdf\",\"download SITE/files/report.pdf as report.pdf\","
                   "\"download SITE/files/report.pdf as report.pdf\",\"shell EXT/x.html\"]"));
    EXPECT_EQ(page->js("pageClicks"), "0");  // routed clicks reach no listener of the page
    // The page stayed where it was.
    EXPECT_EQ(page->js("location.pathname"), "\"/big.html\"");
}

}
