// Which items of the engine's context menu the page's user is offered.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace ambrel::desktop {

// The engine's context-menu items that the shell decides on; everything else is `other`.
enum class ContextItem {
    separator,
    open_link,
    open_link_in_new_window,
    download_linked_file,
    copy_link,
    copy_link_with_highlight,
    open_image_in_new_window,
    save_image,
    copy_image,
    open_media_in_new_window,
    download_media,
    open_frame_in_new_window,
    other,
};

// Items that can only fail here (new windows are refused, nothing is downloaded) or that copy
// something meaningless outside the shell are removed; every other item stays.
bool keep_context_item(ContextItem item);

// Which of `items` stay, in order: the kept ones, with the separators left between them (none
// first, last, or two in a row).
std::vector<bool> filter_context_menu(std::span<const ContextItem> items);

}  // namespace ambrel::desktop
