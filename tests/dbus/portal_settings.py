'''Desktop portal Settings stand-in for tests: it answers Read, ReadOne and
ReadAll for the appearance colour scheme, and through the
com.corvanta.Test.SettingsControl interface changes the scheme, sending
SettingChanged as the real portal does.'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False

CONTROL_IFACE = 'com.corvanta.Test.SettingsControl'
APPEARANCE = 'org.freedesktop.appearance'

state = {'color-scheme': 0, 'reads': 0}


class NotFound(dbus.exceptions.DBusException):
    _dbus_error_name = 'org.freedesktop.portal.Error.NotFound'


def scheme_value():
    return dbus.UInt32(state['color-scheme'], variant_level=1)


def load(mock, parameters):
    state['color-scheme'] = int(parameters.get('color-scheme', 0))
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'version': dbus.UInt32(2)}, signature='sv'))

    def read_one(self, namespace, key):
        state['reads'] += 1
        if (namespace, key) != (APPEARANCE, 'color-scheme'):
            raise NotFound('Requested setting not found')
        return scheme_value()

    def read(self, namespace, key):
        # The older call wraps the value once more.
        read_one(self, namespace, key)
        return dbus.UInt32(state['color-scheme'], variant_level=2)

    def read_all(self, namespaces):
        if namespaces and APPEARANCE not in namespaces:
            return dbus.Dictionary({}, signature='sa{sv}')
        return dbus.Dictionary({APPEARANCE: dbus.Dictionary({'color-scheme': scheme_value()}, signature='sv')},
                               signature='sa{sv}')

    mock.AddMethod(MAIN_IFACE, 'ReadOne', 'ss', 'v', read_one)
    mock.AddMethod(MAIN_IFACE, 'Read', 'ss', 'v', read)
    mock.AddMethod(MAIN_IFACE, 'ReadAll', 'as', 'a{sa{sv}}', read_all)

    def set_color_scheme(self, scheme):
        state['color-scheme'] = int(scheme)
        mockobject.objects[MAIN_OBJ].EmitSignal(MAIN_IFACE, 'SettingChanged', 'ssv',
                                                [APPEARANCE, 'color-scheme', scheme_value()])

    def reads(self):
        return dbus.UInt32(state['reads'])

    mock.AddMethod(CONTROL_IFACE, 'SetColorScheme', 'u', '', set_color_scheme)
    mock.AddMethod(CONTROL_IFACE, 'Reads', '', 'u', reads)
