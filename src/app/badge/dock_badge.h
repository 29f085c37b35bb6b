#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"
#include "util/result.h"

namespace vorn::badge {

inline constexpr std::int64_t max_badge_count = 99999;
inline constexpr std::size_t max_badge_label_chars = 16;

// What the dock tile shows; none removes the badge.
using BadgeLabel = std::optional<std::string>;
// Hands a label to the dock tile; an error when it cannot be handed over.
using ApplyBadgeLabel = std::function<Status(BadgeLabel)>;

// The number shown by the counting commands, 0 to 99999. Written only on the main thread, so a
// load followed by a store is enough.
using BadgeCounter = std::atomic<std::int64_t>;

// The counter and the dock tile the badge commands work on.
struct Badge {
    BadgeCounter& counter;
    ApplyBadgeLabel apply;
};

Status increment_dock_badge(const Badge& badge);
Status set_dock_badge(const Badge& badge, std::optional<std::int64_t> count);
Status set_dock_badge_label(const Badge& badge, const std::optional<std::string>& label);
Status clear_dock_badge(const Badge& badge);

// A count of 1 to 99999 becomes its decimal label; anything else clears.
Status set_badge_count(const ApplyBadgeLabel& apply, std::optional<std::int64_t> count);

// The process's counter and the application's dock tile, reached through the main thread.
BadgeCounter& badge_counter();
Status apply_badge_label(const kiln::App& app, BadgeLabel label);
Badge app_badge(const kiln::App& app);

}
