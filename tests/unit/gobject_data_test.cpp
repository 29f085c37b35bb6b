// Values owned by GObjects live exactly as long as their object, key or handler.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <string>

#include "util/gobject_data.h"
#include "util/gobject_ptr.h"

using namespace vorn;

namespace {

// Counts its deletions through a shared counter; a moved-from one no longer holds the counter.
struct Tracked {
    // Shared with the test so that deletions stay countable after the value moves into storage; it
    // is null in a moved-from Tracked.
    std::shared_ptr<int> deleted;
    std::string text;
    Tracked(std::shared_ptr<int> counter, std::string text) : deleted(std::move(counter)), text(std::move(text)) {}
    // The defaulted move empties the source's shared_ptr, so destroying the temporary passed to
    // attach or connect_owning doesn't add to the count.
    Tracked(Tracked&&) noexcept = default;
    ~Tracked() {
        if (deleted) ++*deleted;
    }
};

constexpr ObjectKey<Tracked> kKey{"test-tracked"};

GObjectPtr<GObject> plain_object() { return adopt_gobject(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))); }

TEST(GObjectData, AttachedValueLivesUntilReplacedOrFinalized) {
    auto counter = std::make_shared<int>(0);
    auto object = plain_object();
    EXPECT_EQ(attached(object.get(), kKey), nullptr);

    attach(object.get(), kKey, Tracked(counter, "first"));
    ASSERT_NE(attached(object.get(), kKey), nullptr);
    EXPECT_EQ(attached(object.get(), kKey)->text, "first");
    EXPECT_EQ(*counter, 0);

    // Attaching under the same key replaces the value, which takes the count to 1.
    attach(object.get(), kKey, Tracked(counter, "second"));
    EXPECT_EQ(attached(object.get(), kKey)->text, "second");
    EXPECT_EQ(*counter, 1) << "replacing deletes the earlier value";

    // Dropping the test's reference is expected to finalize the object and delete the second
    // value, for a count of 2.
    object.reset();
    EXPECT_EQ(*counter, 2) << "finalizing deletes the value";
}

// data is the Tracked the handler owns, changed in place on each call.
void on_activate(GSimpleAction*, GVariant*, gpointer data) { static_cast<Tracked*>(data)->text += "!"; }

TEST(GObjectData, HandlerOwnsItsDataUntilDisconnected) {
    auto counter = std::make_shared<int>(0);
    auto action = adopt_gobject(g_simple_action_new("go", nullptr));
    gulong id = connect_owning(action.get(), "activate", G_CALLBACK(on_activate), Tracked(counter, "ran"));
    g_action_activate(G_ACTION(action.get()), nullptr);
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(*counter, 0) << "the handler keeps its data across activations";
    g_signal_handler_disconnect(action.get(), id);
    EXPECT_EQ(*counter, 1) << "disconnecting deletes the handler's data";

    // Not disconnected, so only finalizing the action can delete this second copy.
    connect_owning(action.get(), "activate", G_CALLBACK(on_activate), Tracked(counter, "ran"));
    action.reset();
    EXPECT_EQ(*counter, 2) << "finalizing deletes the handler's data";
}

using Seen = std::pair<std::string, std::string**>;

// Writes the address of the handler's own string back through the test's pointer, so the test
// reads the stored copy and not its temporary.
void on_activate_seen(GSimpleAction*, GVariant*, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    seen->first += "!";
    *seen->second = &seen->first;
}

TEST(GObjectData, HandlerSeesItsOwnCopy) {
    auto action = adopt_gobject(g_simple_action_new("go", nullptr));
    std::string* seen = nullptr;
    // "hello!!" shows that both activations changed the same stored copy.
    connect_owning(action.get(), "activate", G_CALLBACK(on_activate_seen), Seen("hello", &seen));
    g_action_activate(G_ACTION(action.get()), nullptr);
    g_action_activate(G_ACTION(action.get()), nullptr);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*seen, "hello!!");
}

}
