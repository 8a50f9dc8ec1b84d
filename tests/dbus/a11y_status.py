'''Accessibility bus status stand-in for tests: org.a11y.Status with the
IsEnabled and ScreenReaderEnabled properties. Setting one through
org.freedesktop.DBus.Properties sends PropertiesChanged, as the real
service does.'''

import dbus

BUS_NAME = 'org.a11y.Bus'
MAIN_OBJ = '/org/a11y/bus'
MAIN_IFACE = 'org.a11y.Status'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'IsEnabled': dbus.Boolean(bool(parameters.get('IsEnabled', False))),
        'ScreenReaderEnabled': dbus.Boolean(bool(parameters.get('ScreenReaderEnabled', False))),
    }, signature='sv'))
    # The bus address call of the real service; tests never connect to it.
    mock.AddMethod('org.a11y.Bus', 'GetAddress', '', 's', 'ret = "unix:path=/nonexistent"')
