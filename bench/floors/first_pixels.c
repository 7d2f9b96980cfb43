/* Benchmark helper: the moment the pet's yellow first shows on the screen.
     zub-first-pixels MIN_PIXELS TIMEOUT_SECONDS
   Reads the root window each time the X server reports it damaged (a compositor paints
   there) and at least every 50 ms, and prints the wall-clock time in milliseconds of the
   first read with MIN_PIXELS or more pet-yellow pixels. A grab by a separate program takes
   a third of a second here, so the moment it reports comes that much late, and its work
   slows the start it watches; this one reads in place and waits between reads. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static double wall_ms(void)
{
    struct timeval t;
    gettimeofday(&t, NULL);
    return t.tv_sec * 1e3 + t.tv_usec / 1e3;
}

static int shift_of(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

// The same test the benchmark's screen grabs use: the duck's yellow.
static long yellow_pixels(Display *display, Window root, int width, int height)
{
    XImage *image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    int const rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
    long count = 0;
    for (int y = 0; y < height; y++) {
        unsigned int const *row = (unsigned int const *)(image->data + (long)y * image->bytes_per_line);
        for (int x = 0; x < width; x++) {
            unsigned int const p = row[x];
            unsigned int const r = (p & image->red_mask) >> rs, g = (p & image->green_mask) >> gs, b = (p & image->blue_mask) >> bs;
            count += r > 200 && g > 150 && b < 140;
        }
    }
    XDestroyImage(image);
    return count;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: zub-first-pixels MIN_PIXELS TIMEOUT_SECONDS\n");
        return 2;
    }
    long const wanted = atol(argv[1]);
    double const until = wall_ms() + atof(argv[2]) * 1e3;
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Window const root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    if (attributes.depth < 24) {
        fprintf(stderr, "needs a 24-bit screen\n");
        return 1;
    }
    int damage_event, damage_error;
    if (XDamageQueryExtension(display, &damage_event, &damage_error))
        XDamageCreate(display, root, XDamageReportNonEmpty);
    XSync(display, False);
    while (wall_ms() < until) {
        double const at = wall_ms();
        if (yellow_pixels(display, root, attributes.width, attributes.height) >= wanted) {
            printf("%.0f\n", at);
            return 0;
        }
        // Until the next damage report or 50 ms; every report waiting is taken at once.
        struct pollfd fd = { ConnectionNumber(display), POLLIN, 0 };
        if (!XPending(display))
            poll(&fd, 1, 50);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damage_event + XDamageNotify)
                XDamageSubtract(display, ((XDamageNotifyEvent *)&event)->damage, None, None);
        }
    }
    fprintf(stderr, "no pet pixels within the time\n");
    return 1;
}
