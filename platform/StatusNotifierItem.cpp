/*
 * Exports one icon and its menu on the session bus and keeps it registered with whichever watcher
 * is present. The constructor only starts an asynchronous connection; OnBus passes it to Start(),
 * which exports the object and the menu before it asks for the bus name and watches for the
 * watcher. Those two events arrive in either order, and each calls TryRegister(), which sends once
 * both hold. The reply reaches OnRegistered(), which drops it if the watcher has changed
 * meanwhile. GLib callbacks carry a raw Impl pointer, so the destructor cancels pending calls and
 * withdraws the registrations before Impl is freed.
 */
#include "platform/StatusNotifierItem.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>

namespace {
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// A watcher that takes longer than this to answer is treated as one that
// refused: the item then stays unregistered and the program keeps the icon
// it has until the watcher leaves and comes back.
constexpr int kRegisterTimeoutMs = 5000;

// GDBus checks incoming calls and property reads against this text, so a name missing here never
// reaches Call() or Property(), and one added here needs a branch there or the host gets an error.
constexpr const char* kIntrospection =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconThemePath' type='s' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='OverlayIconName' type='s' access='read'/>"
    "  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionIconName' type='s' access='read'/>"
    "  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionMovieName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "   <arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewAttentionIcon'/>"
    "  <signal name='NewOverlayIcon'/>"
    "  <signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    "</node>";

// Only the destructor cancels, so a cancelled call means its Impl may be freed: callbacks test
// this before they touch their data pointer.
bool IsCancelled(const GError* error)
{
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// dbusmenu reads '_' as the mark of a mnemonic; a label is shown as given.
std::string MenuLabel(const std::string& label)
{
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        // Doubling makes it literal: "log_file" goes out as "log__file". Going byte by byte is
        // enough for UTF-8, where no byte of a longer sequence equals '_'.
        if (c == '_')
            out += '_';
        out += c;
    }
    return out;
}

GVariant* PixmapsVariant(const std::vector<StatusNotifierItem::Pixmap>& pixmaps)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : pixmaps) {
        // The bytes are copied into the variant, so a later SetIcon() cannot change a reply under
        // way. "@ay" then inserts this ready-made variant and takes over its floating reference.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&builder);
}
} // namespace

// Its address goes to GLib as callback data and stays the same for the life of the item. Null
// pointers and zero ids mean "not created", which is how the destructor knows how far the start
// came.
struct StatusNotifierItem::Impl {
    std::string id;
    std::string title;
    std::string toolTip;
    std::vector<Pixmap> pixmaps;
    std::vector<MenuEntry> entries;
    Callbacks callbacks;
    std::string busName;

    GCancellable* cancellable = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* nodeInfo = nullptr;
    guint objectId = 0;
    guint ownId = 0;
    guint watchId = 0;
    DbusmenuServer* menuServer = nullptr;
    DbusmenuMenuitem* menuRoot = nullptr;

    bool failed = false;
    bool nameOwned = false;
    bool watcherPresent = false;
    bool registered = false;
    // Unique bus name of the present watcher. Registrations go to it and not to the well-known
    // name, so a successor cannot receive a call meant for its predecessor.
    std::string watcherOwner;
    // Bumped whenever the watcher changes: a reply to a registration sent to
    // a watcher that has left since says nothing about the present one.
    unsigned generation = 0;

    void Start();
    void TryRegister();
    void OnRegistered(unsigned forGeneration, GVariant* reply, GError* error);
    void Lost();
    void Fail(const std::string& what);
    void Emit(const char* signal, GVariant* parameters = nullptr);
    void BuildMenu();
    void MenuActivated(int entryId);
    GVariant* Property(const char* name);
    void Call(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters);
};

namespace {
struct RegisterCall {
    StatusNotifierItem::Impl* impl;
    unsigned generation;
};

void OnBus(GObject*, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    if (IsCancelled(error)) {
        // The item is gone already.
        g_error_free(error);
        return;
    }
    auto* impl = static_cast<StatusNotifierItem::Impl*>(data);
    if (!connection) {
        impl->Fail(std::string("no session bus: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return;
    }
    impl->connection = connection;
    impl->Start();
}

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    static_cast<StatusNotifierItem::Impl*>(data)->Call(invocation, method, parameters);
}

GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer data)
{
    GVariant* value = static_cast<StatusNotifierItem::Impl*>(data)->Property(name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

// No setter is needed: kIntrospection declares each property read-only, so GDBus turns writes away
// itself.
const GDBusInterfaceVTable kVTable = {OnMethodCall, OnGetProperty, nullptr, {nullptr}};

void OnNameAcquired(GDBusConnection*, const gchar*, gpointer data)
{
    auto* impl = static_cast<StatusNotifierItem::Impl*>(data);
    impl->nameOwned = true;
    impl->TryRegister();
}

// Also runs when the name could not be had in the first place; Lost() then finds nothing
// registered and stays silent.
void OnNameLost(GDBusConnection*, const gchar*, gpointer data)
{
    auto* impl = static_cast<StatusNotifierItem::Impl*>(data);
    impl->nameOwned = false;
    impl->Lost();
}

void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data)
{
    auto* impl = static_cast<StatusNotifierItem::Impl*>(data);
    impl->watcherPresent = true;
    impl->watcherOwner = owner;
    // The vanished handler runs between two owners, so registered is already false here and
    // TryRegister() is not held back by the old watcher.
    ++impl->generation;
    impl->TryRegister();
}

void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data)
{
    auto* impl = static_cast<StatusNotifierItem::Impl*>(data);
    impl->watcherPresent = false;
    impl->watcherOwner.clear();
    ++impl->generation;
    impl->Lost();
}

void OnRegisterReply(GObject* source, GAsyncResult* result, gpointer data)
{
    // Copied and freed first, so that no return path below leaks it.
    RegisterCall call = *static_cast<RegisterCall*>(data);
    delete static_cast<RegisterCall*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (IsCancelled(error)) {
        g_error_free(error);
        return;
    }
    call.impl->OnRegistered(call.generation, reply, error);
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
}

// Reads the id that BuildMenu() stored on the item and leaves it to MenuActivated() to decide
// whether it still counts.
void OnMenuItemActivated(DbusmenuMenuitem* item, guint, gpointer data)
{
    const int entryId = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "vx-entry-id"));
    static_cast<StatusNotifierItem::Impl*>(data)->MenuActivated(entryId);
}
} // namespace

void StatusNotifierItem::Impl::Start()
{
    GError* error = nullptr;
    nodeInfo = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (nodeInfo)
        objectId = g_dbus_connection_register_object(connection, kItemPath, nodeInfo->interfaces[0], &kVTable, this,
                                                     nullptr, &error);
    // Zero covers both failures: unreadable XML, where the export was never tried, and a refused
    // export.
    if (objectId == 0) {
        Fail(std::string("the item could not be exported: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return;
    }
    menuServer = dbusmenu_server_new(kMenuPath);
    BuildMenu();
    // The export comes first because a host may read the properties and the menu as soon as the
    // item is registered. Without queueing, a name already taken is reported through OnNameLost at
    // once instead of waiting for its owner.
    ownId = g_bus_own_name_on_connection(connection, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                         OnNameAcquired, OnNameLost, this, nullptr);
    watchId = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             OnWatcherAppeared, OnWatcherVanished, this, nullptr);
}

void StatusNotifierItem::Impl::TryRegister()
{
    if (!nameOwned || !watcherPresent || registered)
        return;
    // kWatcherName is the interface here; the destination is the owner's unique name. The present
    // generation travels along so that the reply can be matched to this watcher.
    g_dbus_connection_call(connection, watcherOwner.c_str(), kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", busName.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, cancellable, OnRegisterReply,
                           new RegisterCall{this, generation});
}

void StatusNotifierItem::Impl::OnRegistered(unsigned forGeneration, GVariant*, GError* error)
{
    // Example: a call sent at generation 3 is answered after the watcher left (4) and came back
    // (5). 3 differs from 5, so the answer is dropped, and the call sent at 5 decides.
    if (forGeneration != generation || !watcherPresent || !nameOwned || registered)
        return;
    if (error) {
        // Nobody shows the item: the caller keeps whatever icon it has.
        if (callbacks.failed)
            callbacks.failed(std::string("the watcher did not register the item: ") + error->message);
        return;
    }
    registered = true;
    if (callbacks.registered)
        callbacks.registered();
}

// Reports unregistered only after a registered, so the caller sees the two strictly in turn,
// whether the watcher or the bus name was lost.
void StatusNotifierItem::Impl::Lost()
{
    if (!registered)
        return;
    registered = false;
    if (callbacks.unregistered)
        callbacks.unregistered();
}

// For errors that end the attempt for good: Start() does not run again, so no later watcher can
// help.
void StatusNotifierItem::Impl::Fail(const std::string& what)
{
    failed = true;
    if (callbacks.failed)
        callbacks.failed(what);
}

// Before the export a signal is dropped without loss: the setters have stored the new value, and a
// host reads it through Property() later.
void StatusNotifierItem::Impl::Emit(const char* signal, GVariant* parameters)
{
    if (!connection || objectId == 0) {
        // A floating variant that nobody takes over would leak, so it is sunk and released here;
        // otherwise the emit call below consumes it.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
}

void StatusNotifierItem::Impl::BuildMenu()
{
    if (!menuServer)
        return;
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : entries) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (entry.separator) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, MenuLabel(entry.label).c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
            g_object_set_data(G_OBJECT(item), "vx-entry-id", GINT_TO_POINTER(entry.id));
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(OnMenuItemActivated), this);
        }
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);
    }
    dbusmenu_server_set_root(menuServer, root);
    // The old root is released only after the server has been given the new one, so it stays valid
    // while the server switches.
    if (menuRoot)
        g_object_unref(menuRoot);
    menuRoot = root;
}

void StatusNotifierItem::Impl::MenuActivated(int entryId)
{
    // Only an entry that the menu shows, enabled, runs: the bus may name any
    // item, including a disabled one or one of a menu replaced since.
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const MenuEntry& e) { return !e.separator && e.id == entryId; });
    if (it == entries.end() || !it->enabled)
        return;
    if (callbacks.menuItemChosen)
        callbacks.menuItemChosen(entryId);
}

GVariant* StatusNotifierItem::Impl::Property(const char* name)
{
    const std::string n = name;
    if (n == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (n == "Id")
        return g_variant_new_string(id.c_str());
    if (n == "Title")
        return g_variant_new_string(title.c_str());
    if (n == "Status")
        return g_variant_new_string("Active");
    if (n == "WindowId")
        return g_variant_new_int32(0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName")
        return g_variant_new_string("");
    if (n == "IconPixmap")
        return PixmapsVariant(pixmaps);
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
        return PixmapsVariant({});
    // The fields are icon name, icon images, title and body; the tool tip text goes into the
    // title.
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", PixmapsVariant({}), toolTip.c_str(), "");
    if (n == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (n == "Menu")
        return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

void StatusNotifierItem::Impl::Call(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters)
{
    // GDBus has checked the arguments against the introspection data. The
    // coordinates are where the host would like a window; the program's
    // windows place themselves, so they are not used.
    const std::string m = method;
    if (m == "Activate") {
        // Answered before the callback, so the host does not wait for whatever the program does
        // with the click.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (callbacks.activated)
            callbacks.activated();
        return;
    }
    if (m == "SecondaryActivate" || m == "ContextMenu") {
        // The menu is exported (Menu) and hosts show it themselves; a middle
        // click has no meaning here.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (m == "Scroll") {
        const gchar* orientation = nullptr;
        gint32 delta = 0;
        g_variant_get(parameters, "(i&s)", &delta, &orientation);
        if (g_strcmp0(orientation, "vertical") != 0 && g_strcmp0(orientation, "horizontal") != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "orientation is vertical or horizontal");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Reached only for a method that kIntrospection declares and no branch above handles.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                          method);
}

StatusNotifierItem::StatusNotifierItem(const std::string& id, const std::string& title, Callbacks callbacks)
    : m_impl(new Impl)
{
    m_impl->id = id;
    m_impl->title = title;
    m_impl->toolTip = title;
    m_impl->callbacks = std::move(callbacks);
    // Process 4321 gets "org.kde.StatusNotifierItem-4321-1". The suffix is fixed, so the name is
    // unique for one item per process.
    m_impl->busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    m_impl->cancellable = g_cancellable_new();
    // The answer comes through the main loop, so no callback runs before the constructor has
    // returned.
    g_bus_get(G_BUS_TYPE_SESSION, m_impl->cancellable, OnBus, m_impl.get());
}

StatusNotifierItem::~StatusNotifierItem()
{
    Impl* impl = m_impl.get();
    // Pending calls end with "cancelled" and then leave the item alone.
    g_cancellable_cancel(impl->cancellable);
    // The session connection is shared within the process and can outlive the item, so the watch,
    // the name and the object must each be withdrawn by hand, or GLib would go on calling into a
    // freed Impl.
    if (impl->watchId)
        g_bus_unwatch_name(impl->watchId);
    if (impl->ownId)
        g_bus_unown_name(impl->ownId);
    if (impl->objectId)
        g_dbus_connection_unregister_object(impl->connection, impl->objectId);
    if (impl->menuServer)
        g_object_unref(impl->menuServer);
    if (impl->menuRoot)
        g_object_unref(impl->menuRoot);
    if (impl->nodeInfo)
        g_dbus_node_info_unref(impl->nodeInfo);
    if (impl->connection)
        g_object_unref(impl->connection);
    g_object_unref(impl->cancellable);
}

// The signal carries no image; it prompts hosts to read IconPixmap again, so the new pixmaps are
// stored first.
void StatusNotifierItem::SetIcon(std::vector<Pixmap> pixmaps)
{
    m_impl->pixmaps = std::move(pixmaps);
    m_impl->Emit("NewIcon");
}

void StatusNotifierItem::SetToolTip(const std::string& title)
{
    m_impl->toolTip = title;
    m_impl->Emit("NewToolTip");
}

// The entries are stored first because BuildMenu() reads them and MenuActivated() checks clicks
// against them. Before the bus is up only the storing happens.
void StatusNotifierItem::SetMenu(const std::vector<MenuEntry>& entries)
{
    m_impl->entries = entries;
    m_impl->BuildMenu();
}

bool StatusNotifierItem::IsRegistered() const
{
    return m_impl->registered;
}

bool StatusNotifierItem::WatcherPresent() const
{
    return m_impl->watcherPresent;
}

bool StatusNotifierItem::Failed() const
{
    return m_impl->failed;
}

std::string StatusNotifierItem::BusName() const
{
    return m_impl->busName;
}
