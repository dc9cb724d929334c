// Input the shell takes before the page: keys the page left (to the menu), the back and
// forward mouse buttons, and file drags.
#include <cmath>

#include "desktop/menu_keys.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ambrel::platform::gtk {

namespace {

// Back (8) and forward (9) buttons: claimed before WebKit, which would treat them as clicks.
void on_extra_button(GtkGestureClick* gesture, int n_press, double x, double y, bool press, Link& link) {
    guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button != 8 && button != 9) return;
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    std::uint32_t buttons = 0;
    if (state & GDK_BUTTON1_MASK) buttons |= 1u << 0;
    if (state & GDK_BUTTON3_MASK) buttons |= 1u << 1;
    if (state & GDK_BUTTON2_MASK) buttons |= 1u << 2;
    // The platform's mask of pressed buttons: the back and forward buttons count while down.
    if (press) buttons |= button == 8 ? 1u << 3 : 1u << 4;
    ExtraMouseButtonEvent event{.press = press,
                                .button = button == 8 ? 3 : 4,
                                .x = x,
                                .y = y,
                                .buttons = buttons,
                                .click_count = n_press,
                                .ctrl = (state & GDK_CONTROL_MASK) != 0,
                                .meta = (state & GDK_SUPER_MASK) != 0,
                                .shift = (state & GDK_SHIFT_MASK) != 0,
                                .alt = (state & GDK_ALT_MASK) != 0};
    if (HostEvents* events = link.events()) {
        guarded(link.runtime, [&] { events->on_extra_mouse_button(link.label, event); });
    }
}

void report_drag(Link& link, DragPhase phase, double x, double y, std::vector<std::string> paths) {
    HostEvents* events = link.events();
    if (!events) return;
    guarded(link.runtime, [&] {
        DragEvent event{.phase = phase,
                        .paths = std::move(paths),
                        .x = static_cast<std::int64_t>(std::trunc(x)),
                        .y = static_cast<std::int64_t>(std::trunc(y))};
        events->on_drag(link.label, event);
    });
}

// A file drop whose list is still being read; its web view may be gone when the list arrives.
struct PendingDrop {
    std::shared_ptr<Link> link;
    double x;
    double y;
};

void on_drop_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingDrop> pending(static_cast<PendingDrop*>(data));
    std::vector<std::string> paths;
    if (const GValue* value = gdk_drop_read_value_finish(GDK_DROP(source), result, nullptr)) {
        for (auto* l = static_cast<GSList*>(g_value_get_boxed(value)); l; l = l->next) {
            g_autofree char* path = g_file_get_path(G_FILE(l->data));
            if (!path) continue;  // not a local file
            g_autofree char* valid = g_utf8_make_valid(path, -1);
            paths.emplace_back(valid);
        }
    }
    // Success either way, so a dropped file does not slide back.
    gdk_drop_finish(GDK_DROP(source), GDK_ACTION_COPY);
    report_drag(*pending->link, DragPhase::drop, pending->x, pending->y, std::move(paths));
}

gboolean on_drop(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) {
    const std::shared_ptr<Link>& link = *static_cast<std::shared_ptr<Link>*>(data);
    // A drop lists MIME types; GDK's deserializers say whether a file list can be read from them.
    GdkContentFormats* readable =
        gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(gdk_drop_get_formats(drop)));
    bool has_files = gdk_content_formats_contain_gtype(readable, GDK_TYPE_FILE_LIST);
    gdk_content_formats_unref(readable);
    if (!has_files) {
        gdk_drop_finish(drop, GDK_ACTION_COPY);
        report_drag(*link, DragPhase::drop, x, y, {});
        return TRUE;
    }
    gdk_drop_read_value_async(drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr, on_drop_read,
                              new PendingDrop{link, x, y});
    return TRUE;
}

// Drags over the web view are the shell's at every phase, files or not, from other programs or
// from the page itself. WebKitGTK's own drop target would hand each of them to the page as
// dragenter / dragover / dragleave / drop, so it is silenced and this one takes its place.
void take_drops(WebKitWebView* view, const std::shared_ptr<Link>& link, Connections& connections) {
    GtkWidget* widget = GTK_WIDGET(view);
    g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        g_autoptr(GtkEventController) controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (!GTK_IS_DROP_TARGET_ASYNC(controller) && !GTK_IS_DROP_TARGET(controller)) continue;
        // Out of event propagation, it sees no motion and no drop; GTK still hands it a drag's
        // crossings whatever its phase, so the engine's handlers of all its signals are blocked
        // too. The engine keeps its controller, which it releases itself.
        gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_NONE);
        for (GType type = G_OBJECT_TYPE(controller); type != G_TYPE_OBJECT; type = g_type_parent(type)) {
            guint count = 0;
            g_autofree guint* signals = g_signal_list_ids(type, &count);
            for (guint n = 0; n < count; ++n) {
                // One at a time: GLib before 2.78 matches no handler by signal id alone in
                // g_signal_handlers_block_matched.
                auto unblocked = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
                while (gulong handler =
                           g_signal_handler_find(controller, unblocked, signals[n], 0, nullptr, nullptr, nullptr)) {
                    g_signal_handler_block(controller, handler);
                }
            }
        }
    }

    GtkDropTargetAsync* target = gtk_drop_target_async_new(nullptr, GDK_ACTION_COPY);
    connections.connect(
        target, "accept", +[](GtkDropTargetAsync*, GdkDrop*, gpointer) -> gboolean { return TRUE; }, link);
    // Only the drop carries the dragged paths: reading them while the pointer moves would ask
    // the source for its data at every step, for events nothing listens to.
    connections.connect(
        target, "drag-enter",
        +[](GtkDropTargetAsync*, GdkDrop*, double x, double y, gpointer data) {
            report_drag(linked(data), DragPhase::enter, x, y, {});
            return GDK_ACTION_COPY;
        },
        link);
    connections.connect(
        target, "drag-motion",
        +[](GtkDropTargetAsync*, GdkDrop*, double x, double y, gpointer data) {
            report_drag(linked(data), DragPhase::over, x, y, {});
            return GDK_ACTION_COPY;
        },
        link);
    connections.connect(
        target, "drag-leave",
        +[](GtkDropTargetAsync*, GdkDrop*, gpointer data) { report_drag(linked(data), DragPhase::leave, 0, 0, {}); },
        link);
    connections.connect(target, "drop", on_drop, link);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

}  // namespace

void connect_input(WebKitWebView* view, const std::shared_ptr<Link>& link, Connections& connections, bool drops) {
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    connections.connect(
        click, "pressed",
        +[](GtkGestureClick* g, int n, double x, double y, gpointer data) {
            on_extra_button(g, n, x, y, true, linked(data));
        },
        link);
    connections.connect(
        click, "released",
        +[](GtkGestureClick* g, int n, double x, double y, gpointer data) {
            on_extra_button(g, n, x, y, false, linked(data));
        },
        link);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(click));
    if (drops) take_drops(view, link, connections);
}

std::optional<desktop::ItemKind> menu_item_for_key(const desktop::Menu& menu, guint keyval, GdkModifierType state,
                                                   bool fullscreen) {
    // Letters by their lower-case character, other keys by name ("F11", "Escape").
    guint32 unicode = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    std::string key;
    if (unicode > 0x20 && unicode < 0x7f) {
        key = std::string(1, static_cast<char>(unicode));
    } else if (const char* name = gdk_keyval_name(keyval)) {  // Escape maps to U+001B
        key = name;
    } else {
        return std::nullopt;
    }
    const desktop::KeyboardModifiers pressed{.control = (state & GDK_CONTROL_MASK) != 0,
                                             .shift = (state & GDK_SHIFT_MASK) != 0,
                                             .alt = (state & GDK_ALT_MASK) != 0,
                                             .super = (state & GDK_SUPER_MASK) != 0};
    const desktop::Item* item =
        desktop::find_item_for_key(menu, key, desktop::model_modifiers(pressed, desktop::KeyConvention::linux_desktop),
                                   desktop::KeyConvention::linux_desktop, fullscreen);
    if (!item) return std::nullopt;
    return item->kind;
}

bool GtkWindowImpl::window_shortcut_has(GdkEvent* event) const {
    if (!event) return false;
    bool mnemonics = (gdk_event_get_modifier_state(event) & GDK_ALT_MASK) != 0;
    for (GtkShortcutController* controller : m_window_shortcuts) {
        auto* shortcuts = G_LIST_MODEL(controller);
        for (guint i = 0; i < g_list_model_get_n_items(shortcuts); ++i) {
            g_autoptr(GtkShortcut) shortcut = GTK_SHORTCUT(g_list_model_get_item(shortcuts, i));
            if (gtk_shortcut_trigger_trigger(gtk_shortcut_get_trigger(shortcut), event, mnemonics) !=
                GDK_KEY_MATCH_NONE) {
                return true;
            }
        }
    }
    return false;
}

void GtkWindowImpl::route_keys() {
    GtkWidget* widget = GTK_WIDGET(m_window);
    // WebKitGTK claims every key press while the page process looks at it; when the page leaves
    // it unhandled (no preventDefault, no editing command), the engine sends the same event
    // through the window a second time and lets it pass the web view. So only the bubble phase
    // of the window sees exactly the keys the page did not take. GTK's own window shortcuts
    // (application accelerators, F10 for the menu bar, mnemonics) sit in the capture phase,
    // where they would run before the page: they move to the bubble phase.
    g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        g_autoptr(GtkEventController) controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_SHORTCUT_CONTROLLER(controller) &&
            gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE) {
            gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
            m_window_shortcuts.push_back(GTK_SHORTCUT_CONTROLLER(controller));
        }
    }
    // A key the page left goes to the menu; failing that, to GTK's window shortcuts when one of
    // them has it; anything else is dropped. F6 moves between the page and the bar over it, and so
    // does Tab while there is no page.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_BUBBLE);
    m_connections.connect(
        keys, "key-pressed",
        +[](GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType state, gpointer data) -> gboolean {
            auto* self = static_cast<GtkWindowImpl*>(data);
            return guarded(&self->m_runtime, FALSE, [&]() -> gboolean {
                // Tab too while no page holds its links and fields.
                const bool plain = !(state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK));
                const bool tab = keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
                if (plain && (keyval == GDK_KEY_F6 || (tab && !self->m_page_takes_keys)) &&
                    self->move_focus_between_page_and_bar())
                    return TRUE;
                if (self->m_runtime.route_key_to_menu(keyval, state)) return TRUE;
                return !self->window_shortcut_has(gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(keys)));
            });
        },
        this);
    gtk_widget_add_controller(widget, keys);
}

bool GtkWindowImpl::move_focus_between_page_and_bar() {
    if (!m_window || !m_webview) return false;
    GtkWidget* page = GTK_WIDGET(m_webview);
    GtkWidget* overlay = gtk_widget_get_parent(page);
    GtkWidget* focus = gtk_window_get_focus(m_window);
    if (!overlay) return false;
    for (GtkWidget* child = gtk_widget_get_first_child(overlay); child; child = gtk_widget_get_next_sibling(child)) {
        if (child == page || !gtk_widget_get_mapped(child)) continue;
        if (focus && (focus == child || gtk_widget_is_ancestor(focus, child))) {
            gtk_widget_grab_focus(page);
        } else if (!gtk_widget_child_focus(child, GTK_DIR_TAB_FORWARD)) {
            continue;  // nothing in it takes the keyboard
        }
        gtk_window_set_focus_visible(m_window, TRUE);
        return true;
    }
    return false;
}

void GtkWindowImpl::hand_keys_past_dead_page(WebKitWebView* view) {
    // The engine's key controllers hand every key to the page process and let a key go on only
    // when that process says the page left it. With no page (its process died and the reload
    // has not yet brought a new document, or the first document has not come yet) nothing
    // answers, and every key would be lost: the menu's, GTK's own (F10, Alt and a letter, Tab)
    // and those for the bar over the page. Until a document is committed, those controllers
    // sit out and keys go the window's way at once.
    g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(GTK_WIDGET(view));
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        g_autoptr(GtkEventController) controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (!GTK_IS_EVENT_CONTROLLER_KEY(controller)) continue;
        m_page_keys.emplace_back(GTK_EVENT_CONTROLLER_KEY(controller),
                                 gtk_event_controller_get_propagation_phase(controller));
    }
    set_page_takes_keys(false);
    m_connections.connect(
        view, "web-process-terminated",
        +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
            static_cast<GtkWindowImpl*>(data)->set_page_takes_keys(false);
        },
        this);
    m_connections.connect(
        view, "load-changed",
        +[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
            if (load == WEBKIT_LOAD_COMMITTED) static_cast<GtkWindowImpl*>(data)->set_page_takes_keys(true);
        },
        this);
}

void GtkWindowImpl::set_page_takes_keys(bool takes) {
    m_page_takes_keys = takes;
    for (auto& [controller, phase] : m_page_keys)
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(controller), takes ? phase : GTK_PHASE_NONE);
}

}  // namespace ambrel::platform::gtk
