// Asks GNOME Shell's pointer extension the pet's question N times in a row, each waiting
// for its answer, and prints the wall time per question; the benchmark reads the shell's
// CPU around it.
//   zub-pointer-calls N
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    int const count = argc > 1 ? atoi(argv[1]) : 1000;
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    gint64 const start = g_get_monotonic_time();
    for (int i = 0; i < count; ++i) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/app/zubpet/desktop/Pointer", "app.zubpet.desktop.Pointer",
            "GetPosition", NULL, G_VARIANT_TYPE("(ii)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, NULL, &error);
        if (!reply) {
            fprintf(stderr, "%s\n", error->message);
            return 1;
        }
        g_variant_unref(reply);
    }
    printf("%.1f\n", (double)(g_get_monotonic_time() - start) / count);
    return 0;
}
