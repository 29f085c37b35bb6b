/*
 * Serves the bench page files from a libsoup server on a thread of its own, with its own GLib main
 * context, and records per run when the page was first asked for and when its load was reported.
 * The constructor blocks until that thread has bound a port. Requests are handled on the server
 * thread, which writes run times under the mutex and wakes waiters through the condition variable;
 * callers read them with times or wait with wait_loaded. The destructor quits the loop and joins
 * the thread before freeing the loop and the context.
 */
#include "beacon_server.h"

#include <cstdlib>
#include <future>

namespace vorn::bench {

BeaconServer::BeaconServer(PageAssets assets) : assets_(std::move(assets)) {
    // The promise carries the bound port back, so the constructor returns only once the server
    // listens; `ready` is captured by reference and stays alive because port.get() waits for
    // set_value.
    std::promise<uint16_t> ready;
    auto port = ready.get_future();
    thread_ = std::thread([this, &ready] {
        context_ = g_main_context_new();
        // As the thread default, this context is the one the server's listening sources attach to,
        // so they run in this thread's loop.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
        GError* error = nullptr;
        uint16_t bound = 0;
        // Port 0 lets the system pick a free port, which is read back from the server's URIs; on
        // failure `bound` stays 0.
        if (soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            GSList* uris = soup_server_get_uris(server_);
            if (uris) bound = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        }
        if (error) g_error_free(error);
        ready.set_value(bound);
        g_main_loop_run(loop_);
        soup_server_disconnect(server_);
        g_object_unref(server_);
        g_main_context_pop_thread_default(context_);
    });
    // A port of 0 here means listening failed, and the whole process exits.
    port_ = port.get();
    if (port_ == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        std::exit(1);
    }
}

BeaconServer::~BeaconServer() {
    // The wakeup makes a loop sleeping in poll see the quit; the join comes before the unrefs
    // because the thread uses loop_ until g_main_loop_run returns.
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::string BeaconServer::page_url(int run, bool frames) const {
    return "http://127.0.0.1:" + std::to_string(port_) + (frames ? "/frames.html" : "/index.html") +
           "?run=" + std::to_string(run);
}

RunTimes BeaconServer::times(int run) const {
    std::lock_guard lock(mutex_);
    auto found = runs_.find(run);
    return found == runs_.end() ? RunTimes{} : found->second;
}

size_t BeaconServer::page_bytes() const {
    return assets_.html.size() + assets_.css.size() + assets_.script.size() + assets_.png.size();
}

void BeaconServer::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                              gpointer self) {
    static_cast<BeaconServer*>(self)->handle(message, path, query);
}

void BeaconServer::handle(SoupServerMessage* message, const std::string& path, GHashTable* query) {
    auto now = Clock::now();
    // Requests without a run number are filed under run -1.
    const char* run_text = query ? static_cast<const char*>(g_hash_table_lookup(query, "run")) : nullptr;
    int run = run_text ? std::atoi(run_text) : -1;
    const std::string* body = nullptr;
    const char* type = "text/plain";
    if (path == "/index.html" || path == "/frames.html") {
        // Only the two page paths stamp first_request, and only once, so a second request in the
        // same run does not move it.
        body = path == "/index.html" ? &assets_.html : &assets_.frames_html, type = "text/html; charset=utf-8";
        std::lock_guard lock(mutex_);
        auto& times = runs_[run];
        if (!times.first_request) times.first_request = now;
    } else if (path == "/frame.html") {
        body = &assets_.frame_html, type = "text/html; charset=utf-8";
    } else if (path == "/style.css") {
        body = &assets_.css, type = "text/css";
    } else if (path == "/app.js") {
        body = &assets_.script, type = "text/javascript";
    } else if (path == "/image.png") {
        body = &assets_.png, type = "image/png";
    } else if (path == "/loaded") {
        {
            std::lock_guard lock(mutex_);
            auto& times = runs_[run];
            // Stamped only once; the notify happens after the lock is released and wakes
            // wait_loaded, and 204 answers with no body.
            if (!times.loaded) times.loaded = now;
        }
        changed_.notify_all();
        soup_server_message_set_status(message, 204, nullptr);
        return;
    }
    if (!body) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    // no-store keeps each run from loading the page out of a cache filled by an earlier run.
    soup_message_headers_append(soup_server_message_get_response_headers(message), "Cache-Control", "no-store");
    soup_server_message_set_status(message, 200, nullptr);
    // SOUP_MEMORY_STATIC hands libsoup the bytes without a copy, so the strings in assets_ must
    // not change while the server lives.
    soup_server_message_set_response(message, type, SOUP_MEMORY_STATIC, body->data(), body->size());
}

}
