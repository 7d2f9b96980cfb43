// GNOME Shell 45 and later (ES modules). On a Wayland session the pet, an XWayland
// window, learns where the pointer is only while it is over the pet itself: this answers
// one question on the shell's own session bus connection, the one that owns
// org.gnome.Shell, so the pet can tell the shell's answer from any other process's.
import Gio from 'gi://Gio';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const OBJECT_PATH = '/app/zubpet/desktop/Pointer';
const INTERFACE = `<node>
  <interface name="app.zubpet.desktop.Pointer">
    <method name="GetPosition">
      <arg type="i" name="x" direction="out"/>
      <arg type="i" name="y" direction="out"/>
    </method>
  </interface>
</node>`;

class PointerService {
    // The stage's pixels, which are XWayland's root pixels.
    GetPosition() {
        const [x, y] = global.get_pointer();
        return [x, y];
    }
}

export default class PointerExtension extends Extension {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new PointerService());
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
    }

    disable() {
        this._exported?.unexport();
        this._exported = null;
    }
}
