'''File manager stand-in for tests: records the URIs that ShowItems is asked
to show; com.corvanta.Test.FileManagerControl.Shown lists them.'''

BUS_NAME = 'org.freedesktop.FileManager1'
MAIN_OBJ = '/org/freedesktop/FileManager1'
MAIN_IFACE = 'org.freedesktop.FileManager1'
SYSTEM_BUS = False

CONTROL_IFACE = 'com.corvanta.Test.FileManagerControl'


def load(mock, parameters):
    mock.shown = []
    mock.AddMethod(MAIN_IFACE, 'ShowItems', 'ass', '', 'self.shown.extend(args[0])')
    mock.AddMethod(CONTROL_IFACE, 'Shown', '', 'as', 'ret = self.shown')
