// A process that is not the desktop's GNOME Shell yet owns org.gnome.Shell on the session
// bus and answers the pet's pointer question with a place of its choosing, for the tests
// that the pet believes only GNOME Shell. Prints "ready" once it owns the name.
//   pointer-impostor X Y
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

static char const introspection[] =
    "<node><interface name='app.zubpet.desktop.Pointer'>"
    "<method name='GetPosition'><arg type='i' name='x' direction='out'/><arg type='i' name='y' direction='out'/></method>"
    "</interface></node>";

static int told_x, told_y;

static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*,
    GDBusMethodInvocation* invocation, gpointer)
{
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ii)", told_x, told_y));
}

static void on_name(GDBusConnection*, gchar const*, gpointer)
{
    printf("ready\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection*, gchar const* name, gpointer)
{
    fprintf(stderr, "could not own %s\n", name);
    exit(1);
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    told_x = atoi(argv[1]);
    told_y = atoi(argv[2]);
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
    static GDBusInterfaceVTable const vtable = { on_call, NULL, NULL, { 0 } };
    g_dbus_connection_register_object(bus, "/app/zubpet/desktop/Pointer", node->interfaces[0], &vtable, NULL, NULL, NULL);
    g_bus_own_name_on_connection(bus, "org.gnome.Shell", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost, NULL, NULL);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
