/*
 * Answers the page's file input with a GTK dialog that does not block: run_photo_chooser builds
 * and shows it, then returns, and on_response later hands the picked paths to WebKit or cancels.
 * The WebKit request links the two, held by a reference taken before the dialog is shown and
 * released once the response is handled. The filter and the starting folder are worked out anew
 * for each dialog.
 */
#include "gtk_photo_chooser.h"

#include <array>

namespace zub {

namespace {

struct PictureType {
    char const* mime;
    std::array<char const*, 2> patterns; // names, for file systems that report no type
};

constexpr std::array picture_types {
    PictureType { "image/png", { "*.png", nullptr } },
    PictureType { "image/jpeg", { "*.jpg", "*.jpeg" } },
    PictureType { "image/webp", { "*.webp", nullptr } },
    PictureType { "image/gif", { "*.gif", nullptr } },
    PictureType { "image/bmp", { "*.bmp", nullptr } },
};

GtkFileFilter* picture_filter()
{
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "图片 (PNG、JPEG、WebP、GIF、BMP)");
    for (auto const& type : picture_types) {
        gtk_file_filter_add_mime_type(filter, type.mime);
        for (char const* pattern : type.patterns) {
            // Types with a single name pattern leave the second slot null.
            if (!pattern)
                continue;
            gtk_file_filter_add_pattern(filter, pattern);
            // GTK 3 matches patterns case by case: a camera's "IMG_1.JPG" counts too.
            gchar* upper = g_ascii_strup(pattern, -1);
            gtk_file_filter_add_pattern(filter, upper);
            g_free(upper);
        }
    }
    return filter;
}

// The Pictures folder of the XDG user dirs, else the home folder.
char const* start_folder()
{
    char const* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR))
        return pictures;
    return g_get_home_dir();
}

void on_response(GtkDialog* dialog, gint response, gpointer data)
{
    auto* request = static_cast<WebKitFileChooserRequest*>(data);
    // Closing the dialog window also gives a response other than ACCEPT, so it ends in the cancel
    // branch just as the button does.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        GPtrArray* names = g_ptr_array_new_with_free_func(g_free);
        for (GSList* item = chosen; item; item = item->next)
            g_ptr_array_add(names, item->data);
        // Only the list cells are freed: the path strings now belong to the array, which releases
        // them with g_free.
        g_slist_free(chosen);
        // WebKit reads the names up to a null entry; g_free ignores that entry when the array
        // goes.
        g_ptr_array_add(names, nullptr);
        webkit_file_chooser_request_select_files(request, reinterpret_cast<gchar const* const*>(names->pdata));
        g_ptr_array_unref(names);
    } else {
        webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}

gboolean run_photo_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer pet_window)
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new(photo_chooser_title, GTK_WINDOW(pet_window), GTK_FILE_CHOOSER_ACTION_OPEN,
        "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The pet window floats above everything; its chooser must not open behind it.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_add_filter(chooser, picture_filter());
    gtk_file_chooser_set_current_folder(chooser, start_folder());

    // The response comes after this handler has returned, so the request needs a reference of its
    // own; on_response drops it.
    g_object_ref(request);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_widget_show(dialog);
    // TRUE tells WebKit the request is handled, so its default chooser does not open as well.
    return TRUE;
}

}
