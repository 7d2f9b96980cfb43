/* Benchmark helper: counts the frames one X window shows, whoever draws them.
   Every paint of a window damages it; the X server reports each damage, so the count is
   what reached the screen, not what a page asked for.
     zub-frame-counter WINDOW_ID SECONDS
   prints one JSON line: frames (damage reports a millisecond or more apart; the pieces of
   one paint arrive together), reports, the mean damaged area per frame in pixels, and
   `moved`: the frames that found the window at another place than the frame before. The X
   server reports a moved window as damaged whole, although nobody painted it; the frames
   in place are the paints. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double seconds_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: zub-frame-counter WINDOW_ID SECONDS\n");
        return 2;
    }
    Window const window = (Window)strtoul(argv[1], NULL, 0);
    double const seconds = atof(argv[2]);
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "no DAMAGE extension\n");
        return 1;
    }
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XserverRegion parts = XFixesCreateRegion(display, NULL, 0);
    XSync(display, False);

    long frames = 0, reports = 0, moved = 0;
    int at_x = 0, at_y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &at_x, &at_y, &child);
    double area = 0;
    Time last = 0;
    double const until = seconds_now() + seconds;
    struct pollfd wait = { ConnectionNumber(display), POLLIN, 0 };
    for (double left = seconds; left > 0; left = until - seconds_now()) {
        if (!XPending(display)) {
            poll(&wait, 1, (int)(left * 1000) + 1);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != damage_event + XDamageNotify)
            continue;
        XDamageNotifyEvent const *notice = (XDamageNotifyEvent const *)&event;
        XDamageSubtract(display, damage, None, parts);
        int count = 0;
        XRectangle *rects = XFixesFetchRegion(display, parts, &count);
        for (int i = 0; i < count; i++)
            area += (double)rects[i].width * rects[i].height;
        if (rects)
            XFree(rects);
        reports++;
        if (frames == 0 || notice->timestamp > last) {
            frames++;
            int x = 0, y = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            if (x != at_x || y != at_y)
                moved++;
            at_x = x;
            at_y = y;
        }
        last = notice->timestamp;
    }
    printf("{\"frames\": %ld, \"moved\": %ld, \"reports\": %ld, \"seconds\": %.3f, \"areaPerFrame\": %.0f}\n", frames, moved, reports, seconds, frames ? area / frames : 0);
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return 0;
}
