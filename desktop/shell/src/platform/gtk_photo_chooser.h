#pragma once
// The file chooser the page's "更换宠物" opens: in Chinese, for pictures, starting in the
// user's Pictures folder, modal to the pet window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zub {

inline constexpr char const* photo_chooser_title = "选择宠物照片";

// For the web view's "run-file-chooser" signal; the pet window is the user data.
gboolean run_photo_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer pet_window);

}
