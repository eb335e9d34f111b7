// The status notifier item against a watcher and host written here, on a
// private session bus (the test runs under dbus-run-session). Item, watcher
// and host share this thread's default main context, so every call here is
// asynchronous and the test spins the context until what it waits for has
// happened.
#include "platform/StatusNotifierItem.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Microseconds, as g_get_monotonic_time() counts. It is longer than the 10 s time-out in Call(),
// so an unanswered call ends there with an error while its Reply still exists, before Spin() gives
// up.
constexpr gint64 kWaitUs = 30 * G_USEC_PER_SEC;

// Runs the default main context until done() holds, or returns false once waitUs has passed. The
// condition is tested before the first iteration, so one already met returns true without
// dispatching anything, and before the deadline, so one met late still counts.
template <class Condition>
bool Spin(Condition done, gint64 waitUs = kWaitUs)
{
    const gint64 deadline = g_get_monotonic_time() + waitUs;
    // Wakes the loop up now and then, so that the deadline is seen.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = true;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) {
            met = false;
            break;
        }
        // Blocks until some source is ready. With nothing else happening that is the 20 ms tick,
        // so the deadline is overrun by little.
        g_main_context_iteration(nullptr, TRUE);
    }
    // The tick asks to continue on each run, so it must be removed on both ways out of the loop.
    g_source_remove(tick);
    return met;
}

// Opens a connection of its own instead of the shared one from g_bus_get, so its owner has a
// separate unique name on the bus. The synchronous calls cannot deadlock here, because the bus
// daemon is another process and does not need this thread's context. The caller owns the reference
// returned.
GDBusConnection* NewConnection()
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(nullptr, address) << (error ? error->message : "");
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(nullptr, c) << (error ? error->message : "");
    g_free(address);
    g_clear_error(&error);
    return c;
}

// A call from the host's side: its reply (or error) once it has come.
struct Reply {
    bool done = false;
    // An owned reference, null when the call failed. The destructor drops it, so a Reply must not
    // be copied: two copies would release the same value twice.
    GVariant* value = nullptr;
    std::string error;
    ~Reply()
    {
        if (value)
            g_variant_unref(value);
    }
};

// Sends a call and spins until its reply is in, which lets an item or watcher on this same thread
// answer it. A floating args is consumed by the call. A failed ASSERT leaves only this function,
// so callers go on and have to look at the reply themselves.
void Call(GDBusConnection* c, const std::string& name, const char* path, const char* interface, const char* method,
          GVariant* args, Reply& reply)
{
    g_dbus_connection_call(
        c, name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Reply*>(data);
            GError* error = nullptr;
            // On failure this returns null and sets error, so a finished Reply has either a value
            // or an error text. For a remote error GLib puts the D-Bus error name in front of the
            // message.
            r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error)
                r->error = error->message;
            g_clear_error(&error);
            r->done = true;
        },
        &reply);
    ASSERT_TRUE(Spin([&] { return reply.done; })) << method;
}

// GDBus checks incoming calls against this description before the handler runs, so the handler can
// unpack its one string argument without testing the type.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    " <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "</interface></node>";

// The watcher: takes its name on request; accepts registrations or refuses
// them with an error.
class Watcher {
public:
    // Exports the object but does not take the well-known name. A test decides with Take() when
    // the watcher appears, and by then the object can already answer.
    Watcher() : m_connection(NewConnection()), m_node(g_dbus_node_info_new_for_xml(kWatcherXml, nullptr))
    {
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<Watcher*>(data);
                // Stalling is tested before refusing, so with both set the call is held. An
                // invocation kept here stays owned by the watcher until AnswerHeld() replies to
                // it.
                if (self->stall) {
                    self->held.push_back(invocation);
                    return;
                }
                if (self->refuse) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused",
                                                               "no items today");
                    ++self->refused;
                    return;
                }
                // The string is borrowed from parameters. Storing it as a std::string copies it,
                // so it outlasts the call.
                const gchar* service = nullptr;
                g_variant_get(parameters, "(&s)", &service);
                self->services.push_back(service);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {nullptr}};
        m_object = g_dbus_connection_register_object(m_connection, "/StatusNotifierWatcher", m_node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    }
    // Held calls are answered and the name is released first, as both need the connection. Leave()
    // spins the context, so callbacks may still run here; the tests declare the watcher before
    // Seen and the item, and so both are gone by then.
    ~Watcher()
    {
        AnswerHeld();
        Leave();
        g_dbus_connection_unregister_object(m_connection, m_object);
        g_dbus_node_info_unref(m_node);
        g_object_unref(m_connection);
    }

    void Take()
    {
        Reply r;
        Call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
             g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), r);
        ASSERT_EQ("", r.error);
        guint32 code = 0;
        g_variant_get(r.value, "(u)", &code);
        ASSERT_EQ(1u, code);
        // Set only after the bus has replied 1, so a Leave() after a failed Take() asks for
        // nothing.
        m_owned = true;
    }
    // Does nothing unless the name is held, so a test may call it and the destructor may call it
    // again.
    void Leave()
    {
        if (!m_owned)
            return;
        Reply r;
        Call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
             g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), r);
        m_owned = false;
    }
    GDBusConnection* Connection() const { return m_connection; }
    // Answers the calls held back so far, and waits until the bus has them.
    void AnswerHeld()
    {
        // Returning a value consumes the invocation. The pointers are dead after this loop, which
        // is why the list is cleared.
        for (GDBusMethodInvocation* invocation : held)
            g_dbus_method_invocation_return_value(invocation, nullptr);
        held.clear();
        // Flushing writes the answers out without running the main context, so an item sees them
        // only when the test next spins.
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
    }

    // Holds every call back without an answer.
    bool stall = false;
    std::vector<GDBusMethodInvocation*> held;
    // Looked at only while stall is false. A refused call is counted in refused and leaves no
    // entry in services.
    bool refuse = false;
    int refused = 0;
    std::vector<std::string> services;

private:
    GDBusConnection* m_connection;
    GDBusNodeInfo* m_node;
    guint m_object = 0;
    bool m_owned = false;
};

// What the item's callbacks reported.
struct Seen {
    int activated = 0;
    std::vector<int> chosen;
    int registered = 0;
    int unregistered = 0;
    std::vector<std::string> failures;

    // The lambdas capture this, so the Seen must stay where it is and outlive the item. The tests
    // get that by declaring it before the item.
    StatusNotifierItem::Callbacks Callbacks()
    {
        StatusNotifierItem::Callbacks c;
        c.activated = [this] { ++activated; };
        c.menuItemChosen = [this](int id) { chosen.push_back(id); };
        c.registered = [this] { ++registered; };
        c.unregistered = [this] { ++unregistered; };
        c.failed = [this](const std::string& what) { failures.push_back(what); };
        return c;
    }
};

// The dbusmenu ids and labels of the menu's top level, in order.
std::vector<std::pair<int, std::string>> Layout(GDBusConnection* c, const std::string& name)
{
    Reply r;
    // Asks for one level below the root, item 0. The empty list of property names asks for all
    // properties.
    Call(c, name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), r);
    EXPECT_EQ("", r.error);
    std::vector<std::pair<int, std::string>> out;
    // After a failed call the list is empty, so the size checks in the tests stop them before they
    // index it.
    if (!r.value)
        return out;
    // The reply holds a revision and then the root, which is an id, its properties and its
    // children. Each child is wrapped in a variant and has to be unboxed before its id can be
    // read. Every getter here returns a new reference, released below.
    GVariant* root = g_variant_get_child_value(r.value, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* props = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        std::string text;
        if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0)
            text = "---";
        else if (g_variant_lookup(props, "label", "&s", &label))
            text = label;
        // text is a copy, because label points into props, which is released next.
        out.emplace_back(id, text);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return out;
}

// The id is the dbusmenu one from Layout(), not the entry's own id that menuItemChosen reports. A
// reply only shows that the event was taken, so tests wait on Seen::chosen for its effect.
void Click(GDBusConnection* c, const std::string& name, int id, Reply& r)
{
    Call(c, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), r);
}

// The item exists before the name has an owner, so it is the name's appearance that has to start
// each registration.
TEST(StatusNotifierItemTest, RegistersWhenAWatcherTakesTheName_AndTriesAgainAfterARefusal)
{
    Watcher watcher;
    watcher.refuse = true;
    Seen seen;
    StatusNotifierItem item("vx-test", "Test item", seen.Callbacks());

    // A watcher that refuses: logged, not registered.
    watcher.Take();
    ASSERT_TRUE(Spin([&] { return !seen.failures.empty(); }));
    // Searched for, not compared whole, since the error name may stand around the watcher's words.
    EXPECT_NE(std::string::npos, seen.failures[0].find("no items today")) << seen.failures[0];
    EXPECT_EQ(1, watcher.refused);
    EXPECT_FALSE(item.IsRegistered());
    EXPECT_EQ(0, seen.registered);

    // It goes and comes back willing: registered, under the item's name.
    watcher.Leave();
    // Changed while the name has no owner, so the next registration can only meet a willing
    // watcher.
    watcher.refuse = false;
    watcher.Take();
    ASSERT_TRUE(Spin([&] { return seen.registered == 1; }));
    EXPECT_TRUE(item.IsRegistered());
    // One entry, not two: the refused attempt returned before its name was stored.
    ASSERT_EQ(1u, watcher.services.size());
    EXPECT_EQ(item.BusName(), watcher.services[0]);
    EXPECT_EQ("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1", item.BusName());

    watcher.Leave();
    ASSERT_TRUE(Spin([&] { return seen.unregistered == 1; }));
    EXPECT_FALSE(item.IsRegistered());
}

// Runs the context until everything already queued on it has run.
void Drain()
{
    bool done = false;
    // A low priority idle source is dispatched only when no source of higher priority is ready, so
    // done turns true after the work that was waiting.
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &done, nullptr);
    ASSERT_TRUE(Spin([&] { return done; }));
}

TEST(StatusNotifierItemTest, AWatcherThatNeverAnswersIsGivenUp_AndAnItemGoneMeanwhileIsLeftAlone)
{
    Watcher watcher;
    watcher.stall = true;
    {
        Seen seen;
        StatusNotifierItem item("vx-test", "Test item", seen.Callbacks());
        watcher.Take();
        // Given up after the item's own time-out, well before the call's
        // default of 25 s.
        ASSERT_TRUE(Spin([&] { return !seen.failures.empty(); }, 15 * G_USEC_PER_SEC));
        EXPECT_NE(std::string::npos, seen.failures[0].find("did not register")) << seen.failures[0];
        EXPECT_FALSE(item.IsRegistered());
        EXPECT_EQ(0, seen.registered);
        // The call did arrive and is still unanswered, so the failure came from the waiting and
        // not from a missing call.
        ASSERT_EQ(1u, watcher.held.size());
    }
    // Empties held as well, which the second half relies on when it waits for a size of exactly 1.
    watcher.AnswerHeld();
    watcher.Leave();

    // An item that goes while its registration is held: the late answer
    // finds nothing of it (AddressSanitizer would see a use after free).
    watcher.stall = true;
    watcher.Take();
    {
        Seen seen;
        StatusNotifierItem item("vx-test", "Test item", seen.Callbacks());
        // Waits only until the call has reached the watcher. The block then ends and destroys the
        // item with its registration still pending.
        ASSERT_TRUE(Spin([&] { return watcher.held.size() == 1; }));
    }
    watcher.AnswerHeld();
    Drain();
}

TEST(StatusNotifierItemTest, MenuRunsOnlyEnabledEntriesOfTheMenuShown)
{
    Watcher watcher;
    Seen seen;
    StatusNotifierItem item("vx-test", "Test item", seen.Callbacks());
    StatusNotifierItem::MenuEntry separator;
    separator.separator = true;
    // The numbers 11 to 13 are the entries' own ids, the ones expected back in Seen::chosen. The
    // separator has none set here.
    item.SetMenu({{11, "Open", true, false}, separator, {12, "Greyed", false, false}, {13, "A_B", true, false}});
    watcher.Take();
    ASSERT_TRUE(Spin([&] { return seen.registered == 1; }));

    const auto layout = Layout(watcher.Connection(), item.BusName());
    ASSERT_EQ(4u, layout.size());
    EXPECT_EQ("Open", layout[0].second);
    EXPECT_EQ("---", layout[1].second);
    EXPECT_EQ("Greyed", layout[2].second);
    // '_' would be read as a mnemonic mark.
    EXPECT_EQ("A__B", layout[3].second);

    // The host names the disabled entry, then an enabled one; they are
    // handled in order, so once the second has run the first had its turn.
    Reply greyed, open;
    Click(watcher.Connection(), item.BusName(), layout[2].first, greyed);
    Click(watcher.Connection(), item.BusName(), layout[0].first, open);
    ASSERT_TRUE(Spin([&] { return !seen.chosen.empty(); }));
    // Only 11: had the greyed entry run, 12 would stand before it.
    EXPECT_EQ(std::vector<int>{11}, seen.chosen);

    // A menu replaced: the entries of the old one run nothing.
    item.SetMenu({{14, "New", true, false}});
    const auto fresh = Layout(watcher.Connection(), item.BusName());
    ASSERT_EQ(1u, fresh.size());
    EXPECT_EQ("New", fresh[0].second);
    Reply stale, renewed;
    // Uses an id from the old layout on purpose. If it still ran an entry, chosen would end up
    // with three values instead of 11 and 14.
    Click(watcher.Connection(), item.BusName(), layout[0].first, stale);
    Click(watcher.Connection(), item.BusName(), fresh[0].first, renewed);
    ASSERT_TRUE(Spin([&] { return seen.chosen.size() == 2; }));
    EXPECT_EQ((std::vector<int>{11, 14}), seen.chosen);
}

TEST(StatusNotifierItemTest, MethodsCheckTheirArguments)
{
    Watcher watcher;
    Seen seen;
    StatusNotifierItem item("vx-test", "Test item", seen.Callbacks());
    watcher.Take();
    ASSERT_TRUE(Spin([&] { return seen.registered == 1; }));
    GDBusConnection* host = watcher.Connection();
    const std::string name = item.BusName();

    struct Case {
        const char* method;
        GVariant* args;
        bool ok;
    };
    // Covers a wrong value, a wrong argument type and an unknown method beside valid calls. Each
    // args is floating and consumed by its call, so a case can be sent only once.
    const Case cases[] = {
        {"Scroll", g_variant_new("(is)", 3, "sideways"), false},
        {"Scroll", g_variant_new("(is)", 3, "vertical"), true},
        {"Activate", g_variant_new("(s)", "10,10"), false},
        {"SecondaryActivate", g_variant_new("(ii)", 1, 2), true},
        {"ContextMenu", g_variant_new("(ii)", 1, 2), true},
        {"Explode", g_variant_new("(ii)", 1, 2), false},
    };
    for (const Case& c : cases) {
        Reply r;
        Call(host, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", c.method, c.args, r);
        EXPECT_EQ(c.ok, r.error.empty()) << c.method << ": " << r.error;
    }
    // Neither the Activate with a string argument nor the valid SecondaryActivate and ContextMenu
    // calls may count as an activation.
    EXPECT_EQ(0, seen.activated);
    Reply r;
    // Coordinates far off or negative are accepted. The count is checked without another spin, so
    // the callback has to have run by the time the reply is in.
    Call(host, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", -5, 99999),
         r);
    EXPECT_EQ("", r.error);
    EXPECT_EQ(1, seen.activated);
}

TEST(StatusNotifierItemTest, PropertiesCarryTheImagesAndTipSet)
{
    Watcher watcher;
    Seen seen;
    StatusNotifierItem item("vx-test", "Test item", seen.Callbacks());
    // Four bytes for each pixel: 2 x 1 takes 8 bytes, and the 3 x 3 image below takes 36.
    StatusNotifierItem::Pixmap small{2, 1, {0xff, 1, 2, 3, 0x00, 4, 5, 6}};
    StatusNotifierItem::Pixmap big{3, 3, std::vector<uint8_t>(36, 0x7f)};
    item.SetIcon({small, big});
    item.SetToolTip("The tip");
    watcher.Take();
    ASSERT_TRUE(Spin([&] { return seen.registered == 1; }));

    Reply r;
    Call(watcher.Connection(), item.BusName(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
         g_variant_new("(s)", "org.kde.StatusNotifierItem"), r);
    ASSERT_EQ("", r.error);
    GVariant* all = g_variant_get_child_value(r.value, 0);
    const gchar* s = nullptr;
    ASSERT_TRUE(g_variant_lookup(all, "Title", "&s", &s));
    EXPECT_STREQ("Test item", s);
    ASSERT_TRUE(g_variant_lookup(all, "Id", "&s", &s));
    EXPECT_STREQ("vx-test", s);
    // Starts as TRUE so that the check passes only if the lookup really wrote FALSE.
    gboolean isMenu = TRUE;
    ASSERT_TRUE(g_variant_lookup(all, "ItemIsMenu", "b", &isMenu));
    EXPECT_FALSE(isMenu);

    // The lookup gives null for a value of another type too, so the assertion below also checks
    // the signature.
    GVariant* tip = g_variant_lookup_value(all, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
    ASSERT_NE(nullptr, tip);
    const gchar* tipTitle = nullptr;
    g_variant_get_child(tip, 2, "&s", &tipTitle);
    EXPECT_STREQ("The tip", tipTitle);
    g_variant_unref(tip);

    GVariant* pixmaps = g_variant_lookup_value(all, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
    ASSERT_NE(nullptr, pixmaps);
    ASSERT_EQ(2u, g_variant_n_children(pixmaps));
    // The images are expected in the order given to SetIcon().
    const StatusNotifierItem::Pixmap* expected[] = {&small, &big};
    for (gsize i = 0; i < 2; ++i) {
        GVariant* p = g_variant_get_child_value(pixmaps, i);
        gint32 w = 0, h = 0;
        g_variant_get_child(p, 0, "i", &w);
        g_variant_get_child(p, 1, "i", &h);
        GVariant* bytes = g_variant_get_child_value(p, 2);
        gsize n = 0;
        // The data belongs to bytes and n is its length in elements of one byte. The comparison
        // copies it into a vector before bytes is released.
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        EXPECT_EQ(expected[i]->width, w);
        EXPECT_EQ(expected[i]->height, h);
        EXPECT_EQ(expected[i]->argb, std::vector<uint8_t>(data, data + n));
        g_variant_unref(bytes);
        g_variant_unref(p);
    }
    g_variant_unref(pixmaps);
    g_variant_unref(all);
}

} // namespace
