#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

// Native notifications on their way to the desktop's centre and back off it: named by window
// and id, announced while their picture loads, delivered and withdrawn on the main thread.
namespace vorn::notification {

// "{label}|{id}"
std::string native_identifier(const std::string& label, const std::string& id);
// Label and id, split at the last "|" (labels may hold one, ids cannot); none without a "|".
std::optional<std::pair<std::string, std::string>> split_identifier(const std::string& identifier);

// The program's own picture for a notification of the window `label`: the window's icon, else
// the default window icon, else the application's.
GObjectPtr<GdkPixbuf> program_icon(const kiln::App& app, const std::string& label);

// A notification to deliver once its picture is ready: withdrawn meanwhile, it is never sent.
// Answers its ticket; none without a centre. Main thread.
std::optional<uint64_t> announce(const std::string& identifier);
// Main thread. `done` hears whether the server showed the announced notification; without a
// centre it fails.
void deliver(const kiln::App& app, uint64_t ticket, const std::string& title, const std::string& body,
             const std::string& identifier, GObjectPtr<GdkPixbuf> picture, std::function<void(Status)> done);
// Main thread; does nothing without a centre.
void withdraw(const std::string& identifier);

}
