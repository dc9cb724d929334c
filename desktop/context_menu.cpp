/*
 * Decides which entries of a context menu stay. keep_context_item judges one item by its kind, and
 * filter_context_menu applies it to a whole menu while settling which separators still divide two
 * kept items.
 */
#include "desktop/context_menu.hpp"

namespace ambrel::desktop {

bool keep_context_item(ContextItem item) {
    switch (item) {
        case ContextItem::open_link_in_new_window:
        case ContextItem::download_linked_file:
        case ContextItem::copy_link_with_highlight:
        case ContextItem::open_image_in_new_window:
        case ContextItem::save_image:
        case ContextItem::open_media_in_new_window:
        case ContextItem::download_media:
        case ContextItem::open_frame_in_new_window: return false;
        case ContextItem::separator:
        case ContextItem::open_link:
        case ContextItem::copy_link:
        case ContextItem::copy_image:
        case ContextItem::other: return true;
    }
    return true;
}

std::vector<bool> filter_context_menu(std::span<const ContextItem> items) {
    std::vector<bool> keep(items.size(), false);
    bool item_before = false;                   // a kept item since the last kept separator
    std::optional<std::size_t> open_separator;  // kept only if an item follows it
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == ContextItem::separator) {
            // Only the first separator of a run is remembered, and it is marked once a kept item
            // follows. For separator, copy_link, separator, save_image, separator, other the kept
            // indexes are 1, 2 and 5.
            if (item_before && !open_separator) open_separator = i;
            continue;
        }
        if (!keep_context_item(items[i])) continue;
        if (open_separator) keep[*open_separator] = true;
        open_separator.reset();
        keep[i] = true;
        item_before = true;
    }
    return keep;
}

}  // namespace ambrel::desktop
