#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/main_thread.h"
#include "framework/state.h"
#include "framework/window.h"
#include "util/result.h"

typedef struct _GtkApplication GtkApplication;

namespace vorn::kiln {

class AppCore;
struct Capability;

// The values of the generated context that the running application needs.
struct AppInfo {
    std::string identifier;  // also the GApplication id
    std::string product_name;
    std::string version;
    bool with_page_global = false;
};

// A handle on the running application; copyable, usable from any thread.
class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const AppInfo& info() const;

    template <typename T>
    bool manage(T value) const {
        return state().manage<T>(std::move(value));
    }
    template <typename T, typename... Args>
    bool emplace(Args&&... args) const {
        return state().emplace<T>(std::forward<Args>(args)...);
    }
    template <typename T>
    std::shared_ptr<T> try_state() const {
        return state().try_get<T>();
    }

    std::optional<Window> get_window(const std::string& label) const;
    // In creation order.
    std::vector<Window> windows() const;

    // Folders the framework resolves for this application.
    Result<std::string> app_data_dir() const;  // the data folder named after the identifier
    Result<std::string> data_dir() const;      // the user's data folder
    Result<std::string> config_dir() const;    // the user's configuration folder
    Result<std::string> download_dir() const;  // the system's download folder
    Result<std::string> home_dir() const;

    // Queues a short task on the async runtime's bounded pool; an error when it cannot be
    // queued. Long waits belong on main-loop timeouts or asynchronous calls instead.
    Status spawn(std::function<void()> task) const;

    // Runs `work` on the pool and hands its result to `done` on the main loop; an error, and
    // neither run, when the task cannot be queued.
    template <typename T>
    Status run_task(std::function<T()> work, std::function<void(T)> done) const {
        return spawn([work = std::move(work), done = std::move(done)]() mutable {
            post_to_main([result = work(), done = std::move(done)]() mutable { done(std::move(result)); });
        });
    }

    GtkApplication* gtk_application() const;

    // Grants a capability from now on; refused when the application has no access control or
    // the capability does not resolve.
    Status add_capability(const Capability& capability) const;

    // Ends the event loop; the process exits with `code` once exit events have run.
    void exit(int code) const;

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    StateStore& state() const;
    std::shared_ptr<AppCore> core_;
};

}
