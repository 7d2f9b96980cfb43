#pragma once
// The pet window as a layer-shell surface on Wayland: on the overlay layer, above every
// window, without decoration, placed by its margins from the top-left corner of the
// output under it. A GTK toplevel cannot place itself there.

#include <gtk/gtk.h>

namespace zub {

class LayerSurface {
public:
    // Makes the window a layer surface where the compositor offers the protocol; call
    // before the window is shown. False: it stays an ordinary toplevel.
    static bool attach(GtkWindow*);

    explicit LayerSurface(GtkWindow*);

    // Logical pixels of the desktop layout: the output's place plus the margins given.
    GdkRectangle frame() const;
    // The work area of the output the surface stands on.
    GdkRectangle work_area() const;
    // Moves the top-left corner there, on the output that holds that corner (else the
    // nearest one): a new output and new margins.
    void move_to(int x, int y);

private:
    GdkMonitor* monitor() const;

    GtkWindow* m_window;
    GdkMonitor* m_monitor { nullptr };
    int m_left { 0 }, m_top { 0 };
};

}
