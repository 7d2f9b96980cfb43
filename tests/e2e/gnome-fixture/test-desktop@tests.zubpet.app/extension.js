// A headless GNOME Shell has no mouse and lets no other program take a screenshot: the
// tests move its pointer and take pictures through this. It also keeps the overview, which
// the shell opens at its start and shows windows in as small pictures, closed.
/* exported init */
const { Clutter, Gio, Shell } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `<node>
  <interface name="app.zubpet.tests.Desktop">
    <method name="Warp">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Screenshot">
      <arg type="s" name="path" direction="in"/>
    </method>
  </interface>
</node>`;

class TestDesktop {
    Warp(x, y) {
        Clutter.get_default_backend().get_default_seat().warp_pointer(x, y);
    }

    ScreenshotAsync([path], invocation) {
        const stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
        new Shell.Screenshot().screenshot(false, stream, (shot, result) => {
            try {
                shot.screenshot_finish(result);
                stream.close(null);
                invocation.return_value(null);
            } catch (e) {
                invocation.return_error_literal(Gio.io_error_quark(), Gio.IOErrorEnum.FAILED, e.message);
            }
        });
    }
}

function init() {
    let exported = null;
    let shown = 0;
    return {
        enable() {
            exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new TestDesktop());
            exported.export(Gio.DBus.session, '/app/zubpet/tests/Desktop');
            shown = Main.overview.connect('shown', () => Main.overview.hide());
            Main.overview.hide();
        },
        disable() {
            exported?.unexport();
            exported = null;
            Main.overview.disconnect(shown);
        },
    };
}
