/* Benchmark floor: a native 280 x 280 transparent window that redraws a soft yellow ball
   60 times a second with cairo, the least a living desktop pet can cost. */
#include <gtk/gtk.h>
#include <math.h>

static double phase;

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data)
{
    (void)data;
    int const w = gtk_widget_get_allocated_width(widget);
    int const h = gtk_widget_get_allocated_height(widget);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    double const bob = 6 * sin(phase);
    cairo_pattern_t *shade = cairo_pattern_create_radial(w * 0.45, h * 0.45 + bob, 8, w * 0.5, h * 0.5 + bob, 80);
    cairo_pattern_add_color_stop_rgb(shade, 0, 1.0, 0.93, 0.55);
    cairo_pattern_add_color_stop_rgb(shade, 1, 0.96, 0.72, 0.24);
    cairo_save(cr);
    cairo_translate(cr, w * 0.5, h * 0.5 + bob);
    cairo_scale(cr, 1 + 0.02 * sin(phase), 1 - 0.02 * sin(phase));
    cairo_arc(cr, 0, 0, 80, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    return TRUE;
}

static gboolean on_frame(GtkWidget *widget, GdkFrameClock *clock, gpointer data)
{
    (void)clock;
    (void)data;
    phase += 2 * M_PI / 108; /* a 1.8 s breath at 60 frames a second */
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

static gboolean on_timer(gpointer widget)
{
    return on_frame(widget, NULL, NULL);
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Zub Cairo Floor");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 280);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    GdkVisual *visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual)
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GtkWidget *area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(on_draw), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    /* A fixed 60 Hz timer: Xvfb's frame clock may not pace at the display's rate. */
    g_timeout_add(1000 / 60, on_timer, area);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
