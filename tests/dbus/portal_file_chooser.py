'''Desktop portal FileChooser stand-in for tests. It answers OpenFile with the
request path the caller expects and then, as set through the
com.corvanta.Test.PortalControl interface, sends a Response signal before its
reply ("early"), shortly after it ("later") or never ("never").'''

import dbus
from gi.repository import GLib

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.FileChooser'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
CONTROL_IFACE = 'com.corvanta.Test.PortalControl'

state = {'code': 0, 'uris': [], 'when': 'later', 'wrong_path': False, 'calls': [], 'closed': []}


def respond(path):
    results = {}
    if state['uris'] is not None:
        results['uris'] = dbus.Array(state['uris'], signature='s')
    mockobject.objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                        [dbus.UInt32(state['code']), dbus.Dictionary(results, signature='sv')])
    return False


def load(mock, parameters):
    def open_file(self, parent_window, title, options, sender=None):
        token = str(options.get('handle_token', ''))
        state['calls'].append((str(parent_window), str(title), token, bool(options.get('directory', False)),
                               bool(options.get('multiple', True))))
        sender_part = sender.lstrip(':').replace('.', '_')
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender_part, token)
        if state['wrong_path']:
            path += '_other'

        def close(self):
            state['closed'].append(path)

        mock.AddObject(path, REQUEST_IFACE, {}, [])
        mockobject.objects[path].AddMethod(REQUEST_IFACE, 'Close', '', '', close)
        if state['when'] == 'early':
            respond(path)
        elif state['when'] == 'later':
            GLib.timeout_add(50, respond, path)
        return dbus.ObjectPath(path)

    method = dbus.service.method(MAIN_IFACE, in_signature='ssa{sv}', out_signature='o',
                                 sender_keyword='sender')(open_file)
    mock.methods.setdefault(MAIN_IFACE, {})['OpenFile'] = ('ssa{sv}', 'o', open_file, method)

    def set_answer(self, code, uris, when):
        state['code'] = int(code)
        state['uris'] = [str(u) for u in uris]
        state['when'] = str(when)

    def set_no_uris(self):
        state['uris'] = None

    def set_wrong_path(self, wrong):
        state['wrong_path'] = bool(wrong)

    def calls(self):
        return dbus.Array([dbus.Struct(c, signature='sssbb') for c in state['calls']], signature='(sssbb)')

    def closed(self):
        return dbus.Array(state['closed'], signature='s')

    mock.AddMethod(CONTROL_IFACE, 'SetAnswer', 'uass', '', set_answer)
    mock.AddMethod(CONTROL_IFACE, 'SetNoUris', '', '', set_no_uris)
    mock.AddMethod(CONTROL_IFACE, 'SetWrongPath', 'b', '', set_wrong_path)
    mock.AddMethod(CONTROL_IFACE, 'Calls', '', 'a(sssbb)', calls)
    mock.AddMethod(CONTROL_IFACE, 'Closed', '', 'as', closed)
