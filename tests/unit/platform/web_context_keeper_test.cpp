// The web context kept while views run in it, with plain GObjects standing
// in for the context and the views: made for the first view, let go a linger
// after the last one is finalized, kept by a view made within the linger.
#include "platform/gtk/web_context_keeper.h"

#include <gtest/gtest.h>

namespace kobalune::platform {
namespace {

using namespace std::chrono_literals;

class WebContextKeeperTest : public testing::Test {
protected:
    /// Runs the default main context until `done` holds or two seconds pass.
    template<typename F>
    bool run_until(F done)
    {
        auto end = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE);
        return done();
    }

    /// Runs the default main context for a while.
    void run_for(std::chrono::milliseconds span)
    {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE);
    }

    static GObject* new_object() { return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)); }

    int m_made { 0 };
    WebContextKeeper<GObject>::Make m_make = [this] {
        ++m_made;
        return adopt_gobject(new_object());
    };
};

TEST_F(WebContextKeeperTest, MakesOneContextForAllItsViews)
{
    WebContextKeeper<GObject> keeper(m_make, 20ms);
    GObject* first = keeper.context();
    GObject* view_a = new_object();
    keeper.track(view_a);
    GObject* view_b = new_object();
    EXPECT_EQ(keeper.context(), first);
    keeper.track(view_b);
    keeper.track(view_b); // counted once
    EXPECT_EQ(m_made, 1);
    EXPECT_EQ(keeper.view_count(), 2u);

    // One view gone: the other keeps the context past the linger.
    g_object_unref(view_a);
    run_for(80ms);
    EXPECT_TRUE(keeper.has_context());
    EXPECT_EQ(keeper.view_count(), 1u);
    g_object_unref(view_b);
}

TEST_F(WebContextKeeperTest, LetsTheContextGoALingerAfterTheLastView)
{
    WebContextKeeper<GObject> keeper(m_make, 50ms);
    GObject* context = keeper.context();
    auto watched = ref_gobject(context); // to see it finalized once the keeper lets go
    GObject* view = new_object();
    keeper.track(view);
    g_object_unref(view);
    EXPECT_EQ(keeper.view_count(), 0u);
    EXPECT_TRUE(keeper.has_context()) << "let go at once, before the linger";
    ASSERT_TRUE(run_until([&] { return !keeper.has_context(); }));
    EXPECT_EQ(G_OBJECT(watched.get())->ref_count, 1u) << "the keeper still holds a reference";

    // A view made later gets a new context.
    GObject* again = keeper.context();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(m_made, 2);
    GObject* later = new_object();
    keeper.track(later);
    g_object_unref(later);
}

TEST_F(WebContextKeeperTest, AViewMadeWithinTheLingerKeepsTheContext)
{
    WebContextKeeper<GObject> keeper(m_make, 60ms);
    GObject* context = keeper.context();
    GObject* view = new_object();
    keeper.track(view);
    g_object_unref(view);
    run_for(20ms);
    EXPECT_EQ(keeper.context(), context);
    GObject* next = new_object();
    keeper.track(next);
    run_for(150ms);
    EXPECT_TRUE(keeper.has_context());
    EXPECT_EQ(m_made, 1);
    g_object_unref(next);
    EXPECT_TRUE(run_until([&] { return !keeper.has_context(); }));
}

TEST_F(WebContextKeeperTest, AContextAskedForAndNeverUsedGoesToo)
{
    // A view that failed to be made after its context was asked for.
    WebContextKeeper<GObject> keeper(m_make, 20ms);
    keeper.context();
    EXPECT_TRUE(run_until([&] { return !keeper.has_context(); }));
}

TEST_F(WebContextKeeperTest, ViewsThatOutliveTheKeeperAreLeftAlone)
{
    GObject* view = new_object();
    {
        WebContextKeeper<GObject> keeper(m_make, 20ms);
        keeper.context();
        keeper.track(view);
    }
    // Its end reaches no keeper; nor does a timer run for one.
    g_object_unref(view);
    run_for(60ms);
}

} // namespace
} // namespace kobalune::platform
