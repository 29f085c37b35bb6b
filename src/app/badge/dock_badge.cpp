/*
 * Keeps the dock badge's number and text in step. The counting commands read and write one
 * process-wide counter, turn the result into a decimal label and pass it to an apply function. The
 * label and clear commands reset that counter to 0, so the next increment starts again at 1.
 * app_badge joins the counter to the application's dock tile, whose label is changed by posting
 * the work to the main thread.
 */
#include "app/badge/dock_badge.h"

#include <glib.h>

#include <algorithm>
#include <limits>

#include "framework/main_thread.h"
#include "platform/launcher_entry.h"
#include "util/utf8.h"

namespace vorn::badge {

namespace {

std::size_t scalar_count(const std::string& text) {
    // Counts Unicode characters, not bytes: "héllo" is 5 characters though it takes 6 bytes.
    return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

void store(BadgeCounter& counter, std::int64_t value) { counter.store(value, std::memory_order_release); }

}

Status set_badge_count(const ApplyBadgeLabel& apply, std::optional<std::int64_t> count) {
    if (count && *count >= 1 && *count <= max_badge_count) return apply(std::to_string(*count));
    return apply(std::nullopt);
}

Status increment_dock_badge(const Badge& badge) {
    std::int64_t current = badge.counter.load(std::memory_order_acquire);
    // Adds one only when that cannot overflow; the clamp then folds the result into 1..99999, so a
    // counter of 0 gives 1 and 99999 stays 99999.
    std::int64_t next = current == std::numeric_limits<std::int64_t>::max() ? current : current + 1;
    next = std::clamp<std::int64_t>(next, 1, max_badge_count);
    store(badge.counter, next);
    return set_badge_count(badge.apply, next);
}

Status set_dock_badge(const Badge& badge, std::optional<std::int64_t> count) {
    if (count && *count >= 1 && *count <= max_badge_count) {
        store(badge.counter, *count);
        return set_badge_count(badge.apply, count);
    }
    store(badge.counter, 0);
    return set_badge_count(badge.apply, std::nullopt);
}

Status set_dock_badge_label(const Badge& badge, const std::optional<std::string>& label) {
    store(badge.counter, 0);
    std::string trimmed = label ? std::string(trim(*label)) : std::string();
    if (trimmed.empty()) return badge.apply(std::nullopt);
    // The trimmed label is measured in characters, so 16 CJK characters pass even though they take
    // 48 bytes.
    if (scalar_count(trimmed) > max_badge_label_chars)
        return Err{"Badge label must be " + std::to_string(max_badge_label_chars) + " characters or fewer"};
    return badge.apply(std::move(trimmed));
}

Status clear_dock_badge(const Badge& badge) {
    store(badge.counter, 0);
    return set_badge_count(badge.apply, std::nullopt);
}

BadgeCounter& badge_counter() {
    static BadgeCounter counter{0};
    return counter;
}

Status apply_badge_label(const kiln::App& app, BadgeLabel label) {
    // The dock tile belongs to the main thread; its own failures are not reported.
    kiln::post_to_main([identifier = app.info().identifier, label = std::move(label)]() mutable {
        (void)platform::DockTile::instance().set_badge_label(identifier, std::move(label));
    });
    return success();
}

Badge app_badge(const kiln::App& app) {
    return Badge{badge_counter(), [app](BadgeLabel label) { return apply_badge_label(app, std::move(label)); }};
}

}
