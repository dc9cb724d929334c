// The main menu built from the core's menu: AppKit's standard actions for the predefined
// items, the About panel with the core's details, and the Window and Help menus registered.
#include <algorithm>
#include <map>
#include <variant>

#include "desktop/menu_keys.hpp"
#include "platform/macos/macos_backend.hpp"

// Undo and Redo are answered along the responder chain by whatever holds an undo manager (the
// web view's editing); no public header declares the two actions.
@protocol AmbrelUndoActions
- (void)undo:(id)sender;
- (void)redo:(id)sender;
@end

@interface AmbrelMenuTarget : NSObject
- (void)showAbout:(NSMenuItem*)sender;
@end

@implementation AmbrelMenuTarget

- (void)showAbout:(NSMenuItem*)sender {
    NSDictionary<NSAboutPanelOptionKey, id>* options = sender.representedObject;
    if (![options isKindOfClass:[NSDictionary class]]) options = @{};
    [NSApp orderFrontStandardAboutPanelWithOptions:options];
}

@end

namespace ambrel::platform::macos {

namespace {

using desktop::ItemKind;

// The standard action of each predefined item, sent along the responder chain.
SEL action_for(ItemKind kind) {
    switch (kind) {
        case ItemKind::copy: return @selector(copy:);
        case ItemKind::cut: return @selector(cut:);
        case ItemKind::paste: return @selector(paste:);
        case ItemKind::select_all: return @selector(selectAll:);
        case ItemKind::undo: return @selector(undo:);
        case ItemKind::redo: return @selector(redo:);
        case ItemKind::minimize: return @selector(performMiniaturize:);
        case ItemKind::maximize: return @selector(performZoom:);
        case ItemKind::fullscreen: return @selector(toggleFullScreen:);
        case ItemKind::hide: return @selector(hide:);
        case ItemKind::hide_others: return @selector(hideOtherApplications:);
        case ItemKind::close_window: return @selector(performClose:);
        case ItemKind::quit: return @selector(terminate:);
        case ItemKind::about: return @selector(showAbout:);
        case ItemKind::services:
        case ItemKind::separator: return nullptr;
    }
    return nullptr;
}

// One entry per detail the model gives, and no other.
NSDictionary<NSAboutPanelOptionKey, id>* about_options(const desktop::AboutDetails& about) {
    NSMutableDictionary<NSAboutPanelOptionKey, id>* options = [NSMutableDictionary dictionary];
    if (about.name) options[NSAboutPanelOptionApplicationName] = to_ns(*about.name);
    if (about.version) options[NSAboutPanelOptionApplicationVersion] = to_ns(*about.version);
    if (about.short_version) options[NSAboutPanelOptionVersion] = to_ns(*about.short_version);
    // AppKit reads the copyright line under this plain key; it has no named constant.
    if (about.copyright) options[@"Copyright"] = to_ns(*about.copyright);
    if (about.credits) {
        options[NSAboutPanelOptionCredits] = [[NSAttributedString alloc] initWithString:to_ns(*about.credits)];
    }
    return options;
}

NSEventModifierFlags modifier_mask(std::uint32_t model) {
    const auto keys = desktop::keyboard_modifiers(model, desktop::KeyConvention::macos);
    NSEventModifierFlags mask = 0;
    if (keys.command) mask |= NSEventModifierFlagCommand;
    if (keys.control) mask |= NSEventModifierFlagControl;
    if (keys.alt) mask |= NSEventModifierFlagOption;
    if (keys.shift) mask |= NSEventModifierFlagShift;
    return mask;
}

// AppKit ignores an item's `enabled` while its menu enables items itself (the default), asking
// each item's target instead (Copy only when there is a selection). A menu that holds an item
// the model disables leaves that to the flags, so the model's choice holds.
BOOL enables_items_itself(const std::vector<desktop::Entry>& entries) {
    const bool all_enabled = std::ranges::all_of(entries, [](const desktop::Entry& entry) {
        return std::visit([](const auto& value) { return value.enabled; }, entry.value);
    });
    return all_enabled ? YES : NO;
}

struct Builder {
    AmbrelMenuTarget* target;
    NSDictionary<NSAboutPanelOptionKey, id>* about;
    std::map<const desktop::Submenu*, NSMenu*> submenus;

    NSMenuItem* item(const desktop::Item& model) {
        if (model.kind == ItemKind::separator) return [NSMenuItem separatorItem];
        NSString* key = model.key ? to_ns(model.key->key) : @"";
        NSMenuItem* native = [[NSMenuItem alloc] initWithTitle:to_ns(model.label)
                                                        action:action_for(model.kind)
                                                 keyEquivalent:key];
        if (model.key) native.keyEquivalentModifierMask = modifier_mask(model.key->modifiers);
        native.enabled = model.enabled;
        if (model.kind == ItemKind::about) {
            native.target = target;
            native.representedObject = about;
        } else if (model.kind == ItemKind::services) {
            NSMenu* services = [[NSMenu alloc] initWithTitle:to_ns(model.label)];
            native.submenu = services;
            [NSApp setServicesMenu:services];
        }
        return native;
    }

    NSMenuItem* submenu(const desktop::Submenu& model) {
        NSMenu* native = [[NSMenu alloc] initWithTitle:to_ns(model.label)];
        native.autoenablesItems = enables_items_itself(model.entries);
        for (const auto& entry : model.entries) [native addItem:this->entry(entry)];
        submenus[&model] = native;
        NSMenuItem* holder = [[NSMenuItem alloc] initWithTitle:to_ns(model.label) action:nullptr keyEquivalent:@""];
        holder.enabled = model.enabled;
        holder.submenu = native;
        return holder;
    }

    NSMenuItem* entry(const desktop::Entry& model) {
        if (const auto* sub = std::get_if<desktop::Submenu>(&model.value)) return submenu(*sub);
        return item(std::get<desktop::Item>(model.value));
    }
};

}  // namespace

void MacRuntime::install_menu(const desktop::Menu& model) {
    if (!m_menu_target) m_menu_target = [[AmbrelMenuTarget alloc] init];
    const desktop::AboutDetails* about = desktop::find_about_details(model);
    Builder builder{
        .target = m_menu_target, .about = about_options(about ? *about : desktop::AboutDetails{}), .submenus = {}};
    NSMenu* main = [[NSMenu alloc] initWithTitle:@""];
    main.autoenablesItems = enables_items_itself(model.entries);
    for (const auto& entry : model.entries) [main addItem:builder.entry(entry)];
    // The first submenu of the main menu is the application menu, whatever its title.
    NSApp.mainMenu = main;
    m_menu = main;

    const desktop::SpecialMenus special = desktop::find_special_menus(model);
    auto native = [&](const desktop::Submenu* sub) -> NSMenu* {
        auto it = builder.submenus.find(sub);
        return it == builder.submenus.end() ? nil : it->second;
    };
    if (NSMenu* windows = native(special.window)) NSApp.windowsMenu = windows;
    if (NSMenu* help = native(special.help)) NSApp.helpMenu = help;
}

}  // namespace ambrel::platform::macos
