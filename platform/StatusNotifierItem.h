// A status-area icon as a StatusNotifierItem on the D-Bus session bus (the
// freedesktop protocol that KDE, GNOME's AppIndicator extension, Xfce, MATE,
// Cinnamon and the Wayland panels show), with its menu exported over
// com.canonical.dbusmenu. Knows nothing of the program: it takes an image, a
// tool tip and a list of menu entries, and reports clicks through callbacks.
//
// Everything runs on the default GLib main context (the GUI thread's event
// loop under wxGTK); no call waits for the bus. See platform/README.md for the
// choice of libraries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class StatusNotifierItem {
public:
    // One image of the icon: width × height pixels, 4 bytes each, ARGB32 in
    // network byte order (A, R, G, B), rows top to bottom.
    struct Pixmap {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> argb;
    };

    // One entry of the menu. `id` is what MenuItemChosen reports; a separator
    // has no id, label or state.
    struct MenuEntry {
        int id = 0;
        std::string label; // UTF-8, shown as it is (no mnemonic)
        bool enabled = true;
        bool separator = false;
    };

    struct Callbacks {
        // The host's primary action on the icon (usually a left click).
        std::function<void()> activated;
        // A menu entry was clicked; only ids of the current menu are passed.
        std::function<void(int id)> menuItemChosen;
        // The watcher accepted the item: a host may show it now.
        std::function<void()> registered;
        // The watcher left the bus (a panel restarted): the item is shown by
        // nobody until a watcher takes the name again.
        std::function<void()> unregistered;
        // Something went wrong on the way (no session bus, the watcher
        // refused or did not answer): the text says what, for a log. The
        // item is then not registered; it tries again whenever a watcher
        // takes the name anew.
        std::function<void(const std::string& what)> failed;
    };

    // Connects to the session bus and starts watching for the watcher; the
    // item registers itself whenever a watcher owns its name, now or later.
    // `id` is the item's application id, `title` its name for hosts.
    StatusNotifierItem(const std::string& id, const std::string& title, Callbacks callbacks);
    ~StatusNotifierItem();

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void SetIcon(std::vector<Pixmap> pixmaps);
    void SetToolTip(const std::string& title);
    void SetMenu(const std::vector<MenuEntry>& entries);

    // The watcher has accepted the item and is still on the bus.
    bool IsRegistered() const;
    // A watcher owns its name on the session bus (whether or not the item
    // is registered with it yet).
    bool WatcherPresent() const;
    // The session bus could not be reached: the item will never register.
    bool Failed() const;

    // The item's well-known bus name, "org.kde.StatusNotifierItem-<pid>-1".
    std::string BusName() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
